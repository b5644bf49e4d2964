// The tokens of JSON text: white space, literals, numbers and strings, and the
// line and column that every message of the text reader ends with.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "messages.hpp"
#include "text_source.hpp"
#include "utf8.hpp"

namespace json {

namespace {

// The value of a hexadecimal digit in either case, or -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The power of ten of a well-formed number's first significant digit; tells an
// overflow from an underflow when the number does not fit a double.
long decimal_exponent(std::string_view number) {
  // Worked example: for "0.005e1" no integer digit is significant, two zeros lead the fraction and
  // the exponent is 1, so the result is -(2 + 1) + 1 = -2; for "123.4" it is 3 - 1 = 2.
  std::size_t i = number[0] == '-' ? 1 : 0;
  long int_digits = 0;
  long leading_zeros = 0;
  bool significant = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    significant = significant || number[i] != '0';
    if (significant) ++int_digits;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (!significant && int_digits == 0 && number[i] == '0') ++leading_zeros;
      if (number[i] != '0') significant = true;
    }
  }
  long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    // The number is well-formed, so a sign or a digit follows the letter.
    bool minus = number[i] == '-';
    if (number[i] == '+' || number[i] == '-') ++i;
    // The clamp at 100000 keeps a long exponent from overflowing a long.
    for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 100000L);
    if (minus) exponent = -exponent;
  }
  return (int_digits > 0 ? int_digits - 1 : -(leading_zeros + 1)) + exponent;
}

}  // namespace

// The text that type and range messages quote for the number.
std::string TextSource::Number::describe() const {
  switch (type) {
    case Unsigned:
      return fmt::format("integer `{}`", u);
    case Signed:
      return fmt::format("integer `{}`", i);
    default:
      return fmt::format("floating point `{}`", float_text(f));
  }
}

Value TextSource::Number::value() const {
  switch (type) {
    case Unsigned:
      return Value(u);
    case Signed:
      return Value(i);
    default:
      return Value(f);
  }
}

bool TextSource::fail_at(std::string_view message, std::size_t pos) {
  raw_error_ = message;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = fmt::format("{} at line {} column {}", message, line, pos - line_start);
  return false;
}

bool TextSource::fail(std::string_view message) { return fail_at(message, pos_); }

// For a fault in the byte not taken yet: the position counts it.
bool TextSource::fail_peek(std::string_view message) {
  // Clamped so that a fault at the end of the text points no further than its length.
  return fail_at(message, std::min(pos_ + 1, text_.size()));
}

bool TextSource::finish() {
  skip_ws();
  if (pos_ < text_.size()) return fail_peek("trailing characters");
  return true;
}

// The first letter is known; the rest must follow.
bool TextSource::parse_literal(std::string_view word) {
  // pos_ stands on the first letter, which the caller has checked. A wrong or short word fails
  // just past the mismatched byte, or at the end of the text.
  ++pos_;
  for (char expected : word.substr(1)) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_++] != expected) return fail("expected ident");
  }
  return true;
}

// The token is first checked against the JSON grammar: an optional minus, a single 0 or a run of
// digits, then an optional fraction and an optional exponent, each needing at least one digit.
// Only then is the checked span converted.
bool TextSource::parse_number(Number& n) {
  const std::size_t start = pos_;
  bool negative = false;
  bool is_float = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero may not be followed by a digit, so "01" fails here.
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail_peek("invalid number");
  } else if (is_digit(text_[pos_])) {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail_peek("invalid number");
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_peek("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_peek("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Integers convert to 64 bits. "18446744073709551616" or "-9223372036854775809" is out of range
  // and falls through to the double conversion.
  if (!is_float) {
    if (negative) {
      auto r = std::from_chars(first, last, n.i);
      if (r.ec == std::errc{}) {
        // "-0" is the integer zero.
        if (n.i == 0) {
          // Stored as unsigned, so it reads exactly like "0".
          n.type = Number::Unsigned;
          n.u = 0;
        } else {
          n.type = Number::Signed;
        }
        return true;
      }
    } else {
      auto r = std::from_chars(first, last, n.u);
      if (r.ec == std::errc{}) {
        n.type = Number::Unsigned;
        return true;
      }
    }
    // Too large for 64 bits: it is read as a floating-point number.
  }
  auto r = std::from_chars(first, last, n.f);
  // On out of range, from_chars leaves n.f unchanged, so it is set here. "1e400" has exponent 400
  // and fails; "-1e-400" has -400 and becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_exponent(std::string_view(first, pos_ - start)) > 0) return fail("number out of range");
    n.f = negative ? -0.0 : 0.0;  // too small: it is zero
  }
  n.type = Number::Float;
  return true;
}

// A string with an escape, a multi-byte character or a fault, from its opening
// quotation mark.
bool TextSource::parse_marked_string(std::string_view& out) {
  // Until the first escape nothing is copied and the result views the text. At the first reverse
  // solidus, the text so far is copied into scratch_, and every later run, character and decoded
  // escape is appended.
  ++pos_;
  const std::size_t start = pos_;
  bool escaped = false;
  const std::size_t n = text_.size();
  for (;;) {
    const auto run =
        static_cast<std::size_t>(plain_run_end(text_.data() + pos_, text_.data() + n) - text_.data());
    if (escaped) scratch_.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    // A run ends at a stop byte or at the end of the text; only the end means the closing mark is
    // missing.
    if (pos_ >= n) return fail("EOF while parsing a string");
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (escaped) {
        out = scratch_;
      } else {
        out = text_.substr(start, pos_ - start);
      }
      ++pos_;
      return true;
    }
    if (c >= 0x80) {
      // A multi-byte character must be well-formed UTF-8; on a bad one the position reported is
      // just past its first byte.
      std::size_t len = utf8_char_length(text_.data() + pos_, n - pos_);
      if (!len) {
        ++pos_;
        return fail("invalid unicode code point");
      }
      if (escaped) scratch_.append(text_.data() + pos_, len);
      pos_ += len;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A reverse solidus.
    if (!escaped) {
      escaped = true;
      scratch_.assign(text_.data() + start, pos_ - start);
    }
    ++pos_;
    if (pos_ >= n) return fail("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"':
        scratch_ += '"';
        break;
      case '\\':
        scratch_ += '\\';
        break;
      case '/':
        scratch_ += '/';
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        // Reads four hex digits into v, failing at the end of the text or on any other character.
        auto hex4 = [&](std::uint32_t& v) {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= n) return fail("EOF while parsing a string");
            int h = hex_digit(text_[pos_++]);
            if (h < 0) return fail("invalid escape");
            v = v << 4 | static_cast<std::uint32_t>(h);
          }
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        // A trailing surrogate may not stand alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            // Running out of text reports EOF rather than a lone surrogate.
            if (pos_ >= n) return fail("EOF while parsing a string");
            return fail("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          std::uint32_t low = 0;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch_, cp);
        break;
      }
      default:
        return fail("invalid escape");
    }
  }
}

// Parses the string and drops it, so its faults are still reported; scratch_ may be overwritten.
bool TextSource::skip_string() {
  std::string_view ignored;
  return parse_string(ignored);
}

}  // namespace json
