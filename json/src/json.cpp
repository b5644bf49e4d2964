/*
 * Parses JSON text into Value trees, reads typed values through a common Source interface and
 * writes JSON text back out. TextSource reads the text directly, while ValueSource walks a Value
 * that is already built. A typed reader enters a container with begin and then calls next_key or
 * next_element until `more` comes back false, which closes the container again. TaggedChoice reads
 * an object that carries a tag member: a rewindable source first tries the tag as the first key,
 * and otherwise the other members are collected into a Value and read from there. Writer appends
 * text into one buffer and keeps a stack of "first member" flags, one per open container, to
 * decide where commas and indentation go.
 */
#include "json/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "sources.hpp"

namespace json {

namespace {

// Deeper documents are refused rather than risk the stack.
constexpr std::size_t kMaxDepth = 128;

// The bytes that end a plain run inside a string: the quotation mark, the reverse
// solidus, control characters and every byte of a multi-byte character.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> stop{};
  // A byte stops the run when it is a quotation mark, a reverse solidus, below 0x20 or 0x80 and
  // up. For example 'a' (0x61) does not stop a run, while 0x0A and 0xC3 do.
  for (std::size_t c = 0; c < 256; ++c) stop[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return stop;
}();

// Only the four JSON white-space bytes count. Form feed and vertical tab are not white space here.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns 0–15, taking either letter case, or -1 for any other byte; for example 'B' gives 11.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// fmt's "{}" gives the shortest text that reads back to the same double. An integral value such as
// 3.0 prints as "3", so ".0" is added to keep it a floating-point number. Text that already has an
// exponent, such as 1e+20, is left as it is, and so is a non-finite value.
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// The UTF-8 character at p (n bytes available): its length when well-formed, else
// 0 and `ill_formed` the length of its maximal ill-formed part (at least 1), the
// part that one U+FFFD replaces.
std::size_t utf8_char_length(const char* p, std::size_t n, std::size_t* ill_formed = nullptr) {
  // Requires n >= 1, because the lead byte is read without a check.
  const auto* s = reinterpret_cast<const std::uint8_t*>(p);
  const std::uint8_t lead = s[0];
  std::size_t need = 0;
  // For most leads every continuation byte must be 0x80–0xBF, but some leads narrow the range of
  // the second byte.
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  // A lead of 0x80–0xC1 or 0xF5–0xFF leaves `need` at 0. The loop then does not run, so 0 is
  // returned with ill_formed = 1.
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // E0 must be followed by A0–BF, which keeps out overlong three-byte forms. ED must be followed
    // by 80–9F, which keeps out the surrogates D800–DFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // F0 with 90–BF keeps out overlong four-byte forms, and F4 with 80–8F keeps code points at or
    // below U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  std::size_t i = 1;
  // The loop also stops at the end of the input, so a cut-off character is ill-formed. For
  // example, a lone E2 82 at the end leaves i = 2, need + 1 = 3, and ill_formed = 2.
  for (; i <= need && i < n; ++i) {
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (s[i] < lo || s[i] > hi) break;
  }
  // Well-formed only when all `need` continuation bytes were checked and accepted.
  if (need > 0 && i == need + 1) return i;
  if (ill_formed) *ill_formed = i;
  return 0;
}

// Encodes one code point as one to four bytes. The callers in this file pass at most U+10FFFF. For
// example, U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The power of ten of a well-formed number's first significant digit; tells an
// overflow from an underflow when the number does not fit a double.
long decimal_exponent(std::string_view number) {
  // Requires a number that parse_number has already accepted. For "0.00123e-400" there are no
  // significant integer digits and two leading fraction zeros, so the result is -(2+1) - 400 =
  // -403. For "12.5e400" the result is (2-1) + 400 = 401.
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
      // Zeros are counted only while no significant digit has been seen. They place the first
      // significant digit below the decimal point.
      if (!significant && int_digits == 0 && number[i] == '0') ++leading_zeros;
      if (number[i] != '0') significant = true;
    }
  }
  long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool minus = number[i] == '-';
    if (number[i] == '+' || number[i] == '-') ++i;
    // The exponent is capped at 100000 so that a very long exponent cannot overflow `long`. The
    // capped value still gives the correct sign of the result.
    for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 100000L);
    if (minus) exponent = -exponent;
  }
  // Returns int_digits - 1 when the integer part has a significant digit; otherwise returns
  // -(leading fraction zeros + 1). The exponent is added in both cases.
  return (int_digits > 0 ? int_digits - 1 : -(leading_zeros + 1)) + exponent;
}

// Where `key` already stands in `members` (which hold each key once), or
// members.size(). Wide objects are searched through `index`, built on first
// need, so that parsing one stays linear in its size.
std::size_t find_member(const Value::Object& members, std::unordered_map<std::string, std::size_t>& index,
                        const std::string& key) {
  // Below 16 members a linear scan is cheap, and `index` stays empty.
  constexpr std::size_t kIndexFrom = 16;
  if (members.size() < kIndexFrom) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first == key) return i;
    }
    return members.size();
  }
  // An empty index means it has not been built yet. It is filled once from all current members,
  // and after that parse_value_at adds each new key to it.
  if (index.empty()) {
    for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
  }
  auto it = index.find(key);
  return it == index.end() ? members.size() : it->second;
}

std::string type_message(std::string_view found, std::string_view expected) {
  // For example: "invalid type: null, expected a string".
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Wraps the quoted message, for example Error("missing field `a`").
std::string Error::debug() const { return fmt::format("Error({})", debug_quote(message)); }

// ---- Value ----

Value::Kind Value::kind() const {
  // The variant index is mapped to a kind. Indexes 2–4 (u64, i64, double) all count as Number,
  // matching the order that describe and json_write use.
  switch (data_.index()) {
    case 0:
      return Kind::Null;
    case 1:
      return Kind::Bool;
    case 2:
    case 3:
    case 4:
      return Kind::Number;
    case 5:
      return Kind::String;
    case 6:
      return Kind::Array;
    default:
      return Kind::Object;
  }
}

// A linear search that returns the first member with this key. Anything that is not an object
// gives nullptr.
const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  if (!object) return nullptr;
  for (const Member& m : *object) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// Gives the wording used in type and value errors, such as integer `5` or string "x". Doubles go
// through float_text, so 3.0 reads "3.0".
std::string describe(const Value& value) {
  const Value::Data& d = value.data();
  switch (d.index()) {
    case 0:
      return "null";
    case 1:
      return fmt::format("boolean `{}`", std::get<bool>(d));
    case 2:
      return fmt::format("integer `{}`", std::get<std::uint64_t>(d));
    case 3:
      return fmt::format("integer `{}`", std::get<std::int64_t>(d));
    case 4:
      return fmt::format("floating point `{}`", float_text(std::get<double>(d)));
    case 5:
      return "string " + debug_quote(std::get<std::string>(d));
    case 6:
      return "sequence";
    default:
      return "map";
  }
}

// For example {"a","b","c"} gives "one of `a`, `b`, `c`", and {"a","b"} gives "`a` or `b`".
std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

Result<Value> parse(std::string_view text) {
  TextSource src(text);
  Value out;
  // Duplicate keys are merged (dedupe true). finish then rejects anything other than white space
  // after the value. The error text carries the line and column.
  if (!src.parse_value(out, true) || !src.finish()) return std::unexpected(Error{src.error()});
  return out;
}

// ---- Writer ----

void Writer::before_value() {
  // After a key, the key has already written its comma and indentation, so the value only clears
  // the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value is outside any container and needs no separator.
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (layout_ == Layout::Indented) newline_indent();
}

void Writer::newline_indent() {
  out_ += '\n';
  // Two spaces for each open container. Because end_object and end_array pop their flag first, the
  // closing character lines up with its parent.
  out_.append(2 * first_.size(), ' ');
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::unsigned_number(std::uint64_t v) {
  before_value();
  // 24 bytes hold the longest 64-bit value: 20 digits for UINT64_MAX, or a sign and 19 digits for
  // INT64_MIN.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::signed_number(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::number(double v) {
  // JSON has no NaN or infinity, so such values are written as null.
  if (!std::isfinite(v)) return null();
  before_value();
  out_ += float_text(v);
}

namespace {

// Only the quotation mark, the reverse solidus and control characters are
// escaped. Bytes that are not UTF-8 become U+FFFD so the text always reads back.
void write_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n && !kStringStop[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    auto c = static_cast<unsigned char>(text[i]);
    // A well-formed multi-byte character is copied as it is. Each maximal ill-formed part becomes
    // one U+FFFD (EF BF BD), so E2 82 at the end gives a single replacement.
    if (c >= 0x80) {
      std::size_t ill_formed = 1;
      std::size_t len = utf8_char_length(text.data() + i, n - i, &ill_formed);
      if (len) {
        out.append(text.data() + i, len);
        i += len;
      } else {
        out += "\xEF\xBF\xBD";
        i += ill_formed;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out += '"';
}

}  // namespace

void Writer::string(std::string_view text) {
  before_value();
  write_escaped(out_, text);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
}

// Must be called inside an object, because it reads first_.back(). The key writes its own comma
// and indentation and sets after_key_, so the value's before_value adds nothing.
void Writer::key(std::string_view key) {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (layout_ == Layout::Indented) newline_indent();
  write_escaped(out_, key);
  out_ += layout_ == Layout::Indented ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  // An empty container closes right after its opening character, as "{}" with no newline even in
  // indented layout.
  bool empty = first_.back();
  first_.pop_back();
  if (layout_ == Layout::Indented && !empty) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void Writer::end_array() {
  bool empty = first_.back();
  first_.pop_back();
  if (layout_ == Layout::Indented && !empty) newline_indent();
  out_ += ']';
}

// Only the first failure is kept. finish then returns it instead of the text.
void Writer::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

Result<std::string> Writer::finish() {
  if (error_) return std::unexpected(Error{*error_});
  // Hands over the built text by move.
  return std::move(out_);
}

// ---- Source ----

bool Source::begin_array(std::string_view expected) {
  Value::Kind kind{};
  // The kind is checked first, because begin would also accept an object; only an array reaches
  // begin, so its Shape is not needed.
  if (!peek(kind)) return false;
  if (kind != Value::Kind::Array) return fail_type(expected);
  Shape shape{};
  return begin(shape, expected);
}

bool Source::fail_missing(std::string_view key) { return fail(fmt::format("missing field `{}`", key)); }

bool Source::fail_duplicate(std::string_view key) { return fail(fmt::format("duplicate field `{}`", key)); }

namespace detail {

Result<void> read_text(std::string_view text, bool (*read)(Source&, void*), void* out) {
  // `read` is a type-erased callback on `out`. Only white space may follow what it reads.
  TextSource src(text);
  if (!read(src, out) || !src.finish()) return std::unexpected(Error{src.error()});
  return {};
}

Result<void> read_value(const Value& value, bool (*read)(Source&, void*), void* out) {
  ValueSource src(value);
  // No finish step is needed, because the Value is taken as a whole.
  if (!read(src, out)) return std::unexpected(Error{src.error()});
  return {};
}

}  // namespace detail

std::string array_form(std::string_view expected, std::size_t count) {
  // For example ("tuple", 1) gives "tuple with 1 element" and ("tuple", 3) gives "tuple with 3
  // elements".
  return fmt::format("{} with {} element{}", expected, count, count == 1 ? "" : "s");
}

bool Source::read_string(std::string& out, std::string_view expected) {
  std::string_view view;
  if (!read_string_view(view, expected)) return false;
  // The view is copied, because for TextSource it may point into a scratch buffer that the next
  // string overwrites.
  out.assign(view);
  return true;
}

bool Source::fail_length(std::size_t count, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", count, expected));
}

// ---- TextSource ----

struct TextSource::Number {
  // `type` says which of u, i and f holds the number. describe uses the same wording as the free
  // describe, so text sources and Value sources report a number alike.
  enum Type { Unsigned, Signed, Float } type = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string describe() const {
    switch (type) {
      case Unsigned:
        return fmt::format("integer `{}`", u);
      case Signed:
        return fmt::format("integer `{}`", i);
      default:
        return fmt::format("floating point `{}`", float_text(f));
    }
  }
  Value value() const {
    switch (type) {
      case Unsigned:
        return Value(u);
      case Signed:
        return Value(i);
      default:
        return Value(f);
    }
  }
};

// Keeps only a view, so the text must outlive the source.
TextSource::TextSource(std::string_view text) : text_(text) {}

bool TextSource::fail_at(std::string_view message, std::size_t pos) {
  // raw_error_ keeps the message without its position, so refail_in_tagged can report it again at
  // another place.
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

// Reports at pos_. Callers usually have already stepped past the offending byte, as parse_literal
// does, so the column counts that byte.
bool TextSource::fail(std::string_view message) { return fail_at(message, pos_); }

bool TextSource::fail_duplicate(std::string_view key) {
  // Points at the colon of the repeated key. key_and_colon records that colon in colon_pos_.
  return fail_at(fmt::format("duplicate field `{}`", key), colon_pos_);
}

Source::Mark TextSource::mark() {
  trailing_failure_ = false;
  // Records the position and the number of open containers, and clears the trailing-array flag for
  // a new attempt.
  return {pos_, first_.size()};
}

void TextSource::rewind(const Mark& mark) {
  pos_ = mark.pos;
  // Both stacks are cut back to the marked depth. error_ is cleared so the retry starts without a
  // message; raw_error_ is kept.
  first_.resize(mark.depth);
  closers_.resize(mark.depth);
  error_.clear();
  trailing_failure_ = false;
}

bool TextSource::fail_in_tagged(std::string_view message) {
  // The message is copied before fail_at overwrites the error strings.
  std::string text(message);
  // The holder: closed when it ends here; an array goes past its comma.
  if (!closers_.empty()) {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == closers_.back()) {
      ++pos_;
    } else if (pos_ < text_.size() && closers_.back() == ']' && text_[pos_] == ',') {
      ++pos_;
      while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    }
  }
  return fail_at(text, pos_);
}

bool TextSource::refail_in_tagged(const Mark& mark) {
  // An array longer than its record keeps its own place.
  if (trailing_failure_) return false;
  // The saved message is kept before the elements are stepped over, because their reading could
  // replace raw_error_.
  std::string message = raw_error_;
  pos_ = mark.pos;
  first_.resize(mark.depth);
  closers_.resize(mark.depth);
  // Each remaining element is stepped over until step_in closes the innermost array, then the
  // message is reported past it.
  for (bool more = true;;) {
    if (!next_element(more)) return false;
    if (!more) break;
    if (!skip()) return false;
  }
  return fail_in_tagged(message);
}

// For a fault in the byte not taken yet: the position counts it.
bool TextSource::fail_peek(std::string_view message) {
  // For example, in "[1 2" the byte '2' at index 3 is reported as column 4.
  return fail_at(message, std::min(pos_ + 1, text_.size()));
}

// Leaves pos_ at the first byte of the value without taking it.
bool TextSource::skip_ws_expect_value(char& c) {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
  c = text_[pos_];
  return true;
}

bool TextSource::finish() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ < text_.size()) return fail_peek("trailing characters");
  return true;
}

// The first letter is known; the rest must follow.
bool TextSource::parse_literal(std::string_view word) {
  // pos_ moves before each comparison, so a wrong letter is counted in the column. "nul" at the
  // end gives the EOF error, and "nulx" gives "expected ident".
  ++pos_;
  for (char expected : word.substr(1)) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_++] != expected) return fail("expected ident");
  }
  return true;
}

bool TextSource::parse_number(Number& n) {
  const std::size_t start = pos_;
  bool negative = false;
  bool is_float = false;
  // Requires that the caller has seen '-' or a digit here, so this read is in bounds.
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero may not be followed by a digit, so "01" fails.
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
  if (!is_float) {
    if (negative) {
      // The span includes the minus sign, so from_chars gives the negative value directly.
      auto r = std::from_chars(first, last, n.i);
      if (r.ec == std::errc{}) {
        // "-0" is the integer zero.
        if (n.i == 0) {
          n.type = Number::Unsigned;
          n.u = 0;
        } else {
          n.type = Number::Signed;
        }
        return true;
      }
    } else {
      // Any digits that do not fit in 64 bits make from_chars fail. For example
      // 18446744073709551616 (2^64) then becomes the double 1.8446744073709552e19.
      auto r = std::from_chars(first, last, n.u);
      if (r.ec == std::errc{}) {
        n.type = Number::Unsigned;
        return true;
      }
    }
    // Too large for 64 bits: it is read as a floating-point number.
  }
  auto r = std::from_chars(first, last, n.f);
  // When the result is out of range, from_chars leaves n.f unchanged. decimal_exponent then
  // decides the case: "1e400" is refused, while "1e-400" becomes 0.0 and "-1e-400" becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_exponent(std::string_view(first, pos_ - start)) > 0) return fail("number out of range");
    n.f = negative ? -0.0 : 0.0;  // too small: it is zero
  }
  n.type = Number::Float;
  return true;
}

// At the opening quotation mark. `out` views the text itself when the string has
// no escape, else the scratch buffer (valid until the next string).
bool TextSource::parse_string(std::string_view& out) {
  // Runs of plain bytes are skipped without copying until the first escape. From then on every
  // decoded piece is appended to scratch_.
  ++pos_;
  const std::size_t start = pos_;
  bool escaped = false;
  const std::size_t n = text_.size();
  for (;;) {
    std::size_t run = pos_;
    while (run < n && !kStringStop[static_cast<unsigned char>(text_[run])]) ++run;
    if (escaped) scratch_.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    // The text ended before the closing quotation mark.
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
    // Invalid UTF-8 is refused here. The writer, by contrast, replaces it.
    if (c >= 0x80) {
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
      // The plain text seen so far is copied into scratch_ the first time an escape appears.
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
        // Reads exactly four hex digits in either case and moves pos_ past each one.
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
        // A trailing surrogate without a leading one is refused.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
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

bool TextSource::skip_string() {
  // The string is still fully decoded and checked; only the result is thrown away.
  std::string_view ignored;
  return parse_string(ignored);
}

// Decides the kind from the first byte alone and takes nothing. A byte that can start no value
// fails at once.
bool TextSource::peek(Value::Kind& kind) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  switch (c) {
    case 'n':
      kind = Value::Kind::Null;
      return true;
    case 't':
    case 'f':
      kind = Value::Kind::Bool;
      return true;
    case '"':
      kind = Value::Kind::String;
      return true;
    case '[':
      kind = Value::Kind::Array;
      return true;
    case '{':
      kind = Value::Kind::Object;
      return true;
    default:
      if (c == '-' || is_digit(c)) {
        kind = Value::Kind::Number;
        return true;
      }
      return fail_peek("expected value");
  }
}

bool TextSource::take_null(bool& was_null) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  // Only a null is taken. Any other value stays in place for the next read.
  was_null = c == 'n';
  return !was_null || parse_literal("null");
}

bool TextSource::read_bool(bool& out, std::string_view expected) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  if (c == 't' || c == 'f') {
    out = c == 't';
    return parse_literal(out ? "true" : "false");
  }
  return fail_type(expected);
}

bool TextSource::read_string_view(std::string_view& out, std::string_view expected) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  if (c != '"') return fail_type(expected);
  return parse_string(out);
}

bool TextSource::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  // Only a digit or a minus sign can start a number; anything else is a type error.
  if (c != '-' && !is_digit(c)) return fail_type(expected);
  Number n;
  if (!parse_number(n)) return false;
  // A float is a type error, while a negative or too-large integer is a value error. For u8: "1.5"
  // gives "invalid type: floating point `1.5`, expected u8", and "256" gives "invalid value:
  // integer `256`, expected u8". "-0" reads as unsigned 0 and is accepted.
  if (n.type == Number::Float) return fail(type_message(n.describe(), expected));
  if (n.type == Number::Signed || n.u > max)
    return fail(fmt::format("invalid value: {}, expected {}", n.describe(), expected));
  out = n.u;
  return true;
}

// A scalar is taken before the failure so that the column points past it. If the scalar is itself
// malformed, that syntax error is reported instead. Containers are not entered.
bool TextSource::fail_type(std::string_view expected) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  switch (c) {
    case 'n':
      if (!parse_literal("null")) return false;
      return fail(type_message("null", expected));
    case 't':
    case 'f':
      if (!parse_literal(c == 't' ? "true" : "false")) return false;
      return fail(type_message(c == 't' ? "boolean `true`" : "boolean `false`", expected));
    case '"': {
      std::string_view view;
      if (!parse_string(view)) return false;
      return fail(type_message("string " + debug_quote(view), expected));
    }
    case '[':
      return fail(type_message("sequence", expected));
    case '{':
      return fail(type_message("map", expected));
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!parse_number(n)) return false;
        return fail(type_message(n.describe(), expected));
      }
      return fail_peek("expected value");
  }
}

bool TextSource::begin(Shape& shape, std::string_view expected) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  if (c != '{' && c != '[') return fail_type(expected);
  // The limit counts containers that typed readers hold open. fail_peek makes the column count the
  // opening byte.
  if (first_.size() >= kMaxDepth) return fail_peek("recursion limit exceeded");
  ++pos_;
  shape = c == '{' ? Shape::Object : Shape::Array;
  // A new container starts with its first flag set, so no comma is expected before its first
  // member. Its closer is pushed alongside.
  first_.push_back(true);
  closers_.push_back(c == '{' ? '}' : ']');
  return true;
}

// Inside a container: white space, then something other than the end of the text.
inline bool TextSource::skip_ws_inside(char close) {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ < text_.size()) return true;
  return fail_peek(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
}

// Steps over the comma at `pos_`; the closing character may not follow it.
inline bool TextSource::past_comma(char close) {
  ++pos_;
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  // For example "[1,]" fails at the ']'.
  if (pos_ < text_.size() && text_[pos_] == close) return fail_peek("trailing comma");
  return true;
}

// After an element: either a comma (more) or the closing character.
inline bool TextSource::close_or_comma(char close, std::string_view expected_message, bool& more) {
  // Used by the generic value parser and skipper. These recurse by depth and do not touch first_
  // or closers_.
  if (!skip_ws_inside(close)) return false;
  more = text_[pos_] != close;
  if (!more) {
    ++pos_;
    return true;
  }
  if (text_[pos_] != ',') return fail_peek(expected_message);
  return past_comma(close);
}

// Before a member or element of the innermost open container: its closing
// character closes it (not more); after the first, a comma comes first.
// Spelled out rather than built on close_or_comma: it runs before every
// member and element the typed reader takes, and stays inline this way.
inline bool TextSource::step_in(char close, std::string_view expected_message, bool& more) {
  if (!skip_ws_inside(close)) return false;
  // Closing pops both stacks, which is the only way a typed reader leaves a container. A reader
  // must therefore keep calling until `more` is false.
  if (text_[pos_] == close) {
    ++pos_;
    first_.pop_back();
    closers_.pop_back();
    more = false;
    return true;
  }
  // Only the first member goes without a comma. In "[1 2]" the '2' gives "expected `,` or `]`".
  if (first_.back()) {
    first_.back() = false;
  } else if (text_[pos_] != ',') {
    return fail_peek(expected_message);
  } else if (!past_comma(close)) {
    return false;
  }
  more = true;
  return true;
}

// A member's key, decoded into `*key` or only stepped over, then its colon.
template <bool kDecode>
inline bool TextSource::key_and_colon(std::string_view* key) {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
  if (text_[pos_] != '"') return fail_peek("key must be a string");
  if constexpr (kDecode) {
    if (!parse_string(*key)) return false;
  } else {
    if (!skip_string()) return false;
  }
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing an object");
  if (text_[pos_] != ':') return fail_peek("expected `:`");
  // The colon's position is kept for duplicate-key errors, and pos_ is left just past it.
  colon_pos_ = pos_++;
  return true;
}

bool TextSource::next_key(std::string_view& key, bool& more) {
  if (!step_in('}', "expected `,` or `}`", more)) return false;
  // When `more` is true, the member's value has not been read yet. It must be read or skipped
  // before the next call.
  return !more || key_and_colon<true>(&key);
}

// Past the opening character of a container `depth` levels down; `empty` when
// its closing character follows at once (and is taken).
inline bool TextSource::open_container(std::size_t depth, char close, bool& empty) {
  // `depth` counts the open containers above this one, so the same limit of 128 covers typed and
  // generic nesting together.
  if (depth >= kMaxDepth) return fail_peek("recursion limit exceeded");
  ++pos_;
  if (!skip_ws_inside(close)) return false;
  empty = text_[pos_] == close;
  if (empty) ++pos_;
  return true;
}

// The value reader reports the end of the text after a comma itself.
bool TextSource::next_element(bool& more) { return step_in(']', "expected `,` or `]`", more); }

bool TextSource::end_array() {
  // Used when an array must end after the elements that were read. A comma here means extra
  // elements: pos_ is moved onto the first extra element and "trailing characters" is reported.
  // trailing_failure_ then makes refail_in_tagged keep this error.
  if (!skip_ws_inside(']')) return false;
  if (text_[pos_] == ']') {
    ++pos_;
    first_.pop_back();
    closers_.pop_back();
    return true;
  }
  if (text_[pos_] == ',' && !past_comma(']')) return false;
  trailing_failure_ = true;
  return fail_peek("trailing characters");
}

// Repeated keys are all kept here, because dedupe is false.
bool TextSource::read_any(Value& out) { return parse_value_at(out, false, first_.size()); }

bool TextSource::parse_value(Value& out, bool dedupe) { return parse_value_at(out, dedupe, first_.size()); }

// Starting the depth at first_.size() counts the containers that typed readers hold open.
bool TextSource::skip() { return skip_at(first_.size()); }

bool TextSource::parse_value_at(Value& out, bool dedupe, std::size_t depth) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  switch (c) {
    case 'n':
      // For literals, `out` is set before the spelling is checked, so it may change even on
      // failure. Arrays and objects are built in locals and assigned only on success.
      out = Value();
      return parse_literal("null");
    case 't':
      out = Value(true);
      return parse_literal("true");
    case 'f':
      out = Value(false);
      return parse_literal("false");
    case '"': {
      std::string_view view;
      if (!parse_string(view)) return false;
      out = Value(view);
      return true;
    }
    case '[': {
      Value::Array items;
      bool empty = false;
      if (!open_container(depth, ']', empty)) return false;
      for (bool more = !empty; more;) {
        // The element is added first and then parsed in place.
        items.emplace_back();
        if (!parse_value_at(items.back(), dedupe, depth + 1)) return false;
        if (!close_or_comma(']', "expected `,` or `]`", more)) return false;
      }
      out = Value(std::move(items));
      return true;
    }
    case '{': {
      Value::Object members;
      std::unordered_map<std::string, std::size_t> index;
      bool empty = false;
      if (!open_container(depth, '}', empty)) return false;
      for (bool more = !empty; more;) {
        std::string_view key_view;
        if (!key_and_colon<true>(&key_view)) return false;
        // The key is copied before the value is parsed, because key_view may point into scratch_,
        // which the value's own strings overwrite.
        std::string key(key_view);
        Value value;
        if (!parse_value_at(value, dedupe, depth + 1)) return false;
        // A repeated key: the later value wins, in the first one's place.
        std::size_t same = dedupe ? find_member(members, index, key) : members.size();
        if (same < members.size()) {
          members[same].second = std::move(value);
        } else {
          // Once the index has been built, it is kept in step with each new member.
          if (!index.empty()) index.emplace(key, members.size());
          members.emplace_back(std::move(key), std::move(value));
        }
        if (!close_or_comma('}', "expected `,` or `}`", more)) return false;
      }
      out = Value(std::move(members));
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!parse_number(n)) return false;
        out = n.value();
        return true;
      }
      return fail_peek("expected value");
  }
}

// Checks the same syntax and depth limit as parse_value_at without building anything.
bool TextSource::skip_at(std::size_t depth) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  switch (c) {
    case 'n':
      return parse_literal("null");
    case 't':
      return parse_literal("true");
    case 'f':
      return parse_literal("false");
    case '"':
      return skip_string();
    case '[': {
      bool empty = false;
      if (!open_container(depth, ']', empty)) return false;
      for (bool more = !empty; more;) {
        if (!skip_at(depth + 1)) return false;
        if (!close_or_comma(']', "expected `,` or `]`", more)) return false;
      }
      return true;
    }
    case '{': {
      bool empty = false;
      if (!open_container(depth, '}', empty)) return false;
      for (bool more = !empty; more;) {
        if (!key_and_colon<false>(nullptr)) return false;
        if (!skip_at(depth + 1)) return false;
        if (!close_or_comma('}', "expected `,` or `}`", more)) return false;
      }
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        return parse_number(n);
      }
      return fail_peek("expected value");
  }
}

// ---- ValueSource ----

bool ValueSource::peek(Value::Kind& kind) {
  // next_ always points at the value to be read next. Peeking at it never fails.
  kind = next_->kind();
  return true;
}

bool ValueSource::take_null(bool& was_null) {
  was_null = next_->is_null();
  return true;
}

bool ValueSource::read_bool(bool& out, std::string_view expected) {
  const bool* b = next_->as_bool();
  if (!b) return fail_type(expected);
  out = *b;
  return true;
}

bool ValueSource::read_string_view(std::string_view& out, std::string_view expected) {
  const std::string* s = next_->as_string();
  if (!s) return fail_type(expected);
  out = *s;
  return true;
}

bool ValueSource::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  const std::uint64_t* u = next_->as_u64();
  // Any signed integer or too-large unsigned one is a value error. Any other kind is a type error,
  // through fail_type.
  if ((u && *u > max) || next_->as_i64())
    return fail(fmt::format("invalid value: {}, expected {}", describe(*next_), expected));
  if (!u) return fail_type(expected);
  out = *u;
  return true;
}

bool ValueSource::read_any(Value& out) {
  // Copies the whole subtree.
  out = *next_;
  return true;
}

// There is nothing to step over, because next_key and next_element move next_ themselves.
bool ValueSource::skip() { return true; }

bool ValueSource::begin(Shape& shape, std::string_view expected) {
  Value::Kind kind = next_->kind();
  if (kind != Value::Kind::Object && kind != Value::Kind::Array) return fail_type(expected);
  shape = kind == Value::Kind::Object ? Shape::Object : Shape::Array;
  // The frame starts before its first entry. next_ still points at the container until next_key or
  // next_element moves it.
  frames_.push_back({next_, 0});
  return true;
}

bool ValueSource::next_key(std::string_view& key, bool& more) {
  Frame& f = frames_.back();
  const Value::Object& object = *f.container->as_object();
  // At the end the frame is popped and next_ is left unchanged.
  if (f.index >= object.size()) {
    frames_.pop_back();
    more = false;
    return true;
  }
  const Value::Member& m = object[f.index++];
  key = m.first;
  next_ = &m.second;
  more = true;
  return true;
}

bool ValueSource::next_element(bool& more) {
  Frame& f = frames_.back();
  const Value::Array& array = *f.container->as_array();
  if (f.index >= array.size()) {
    frames_.pop_back();
    more = false;
    return true;
  }
  next_ = &array[f.index++];
  more = true;
  return true;
}

bool ValueSource::end_array() {
  const Frame& f = frames_.back();
  const std::size_t size = f.container->as_array()->size();
  // When elements remain, the error names the full size. For example 3 gives "invalid length 3,
  // expected fewer elements in array".
  if (f.index < size) return fail_length(size, "fewer elements in array");
  frames_.pop_back();
  return true;
}

bool ValueSource::fail(std::string_view message) {
  // Each failure replaces the message before it.
  error_ = message;
  return false;
}

bool ValueSource::fail_type(std::string_view expected) {
  return fail(type_message(describe(*next_), expected));
}

// ---- tagged choices ----

bool TaggedChoice::begin(std::string_view expected, std::string_view tag_key,
                         std::span<const std::string_view> tags, std::size_t& which) {
  expected_ = expected;
  tag_key_ = tag_key;
  tags_ = tags;
  // On a rewindable source, the direct path is tried first. A failure there only rewinds, because
  // rewinding also clears the error. The given views are kept for the later calls, so they must
  // outlive this choice.
  if (src_.can_rewind()) {
    start_ = src_.mark();
    if (begin_direct(which)) return true;
    src_.rewind(start_);
  }
  return begin_collected(which);
}

bool TaggedChoice::read_tag(std::size_t& which) {
  std::string_view tag;
  if (!src_.read_string_view(tag, "variant identifier")) return false;
  // `which` is the tag's index in `tags`. For tags {"A","B"} and "C" the message is "unknown
  // variant `C`, expected `A` or `B`".
  auto it = std::find(tags_.begin(), tags_.end(), tag);
  if (it == tags_.end())
    return src_.fail(fmt::format("unknown variant `{}`, expected {}", tag, one_of(tags_)));
  which = static_cast<std::size_t>(it - tags_.begin());
  return true;
}

bool TaggedChoice::begin_direct(std::size_t& which) {
  Source::Shape shape{};
  // The direct path succeeds only when the value is a non-empty object whose first key is the tag.
  // On success the source is left inside the object, ready for the remaining members.
  if (!src_.begin(shape, expected_) || shape != Source::Shape::Object) return false;
  std::string_view key;
  bool more = false;
  if (!src_.next_key(key, more) || !more || key != tag_key_ || !read_tag(which)) return false;
  direct_ = true;
  return true;
}

bool TaggedChoice::read_again() {
  direct_ = false;
  src_.rewind(start_);
  // The variant was already chosen, so the re-read tag index is dropped.
  std::size_t which = 0;
  return begin_collected(which);
}

bool TaggedChoice::begin_collected(std::size_t& which) {
  Source::Shape shape{};
  if (!src_.begin(shape, expected_)) return false;
  // In the array form, the first element is the tag. The remaining elements are left for the
  // caller.
  if (shape == Source::Shape::Array) {
    array_form_ = true;
    bool more = false;
    if (!src_.next_element(more)) return false;
    if (!more) return src_.fail_missing(tag_key_);
    return read_tag(which);
  }

  array_form_ = false;
  Value::Object members;
  bool have_tag = false;
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!src_.next_key(key, more)) return false;
    if (!more) break;
    if (key == tag_key_) {
      // In the object form the tag may stand anywhere, but only once. Every other member is kept,
      // in order, as a Value in collected_.
      if (have_tag) return src_.fail_duplicate(tag_key_);
      if (!read_tag(which)) return false;
      have_tag = true;
      continue;
    }
    std::string name(key);
    Value value;
    if (!src_.read_any(value)) return false;
    members.emplace_back(std::move(name), std::move(value));
  }
  if (!have_tag) return src_.fail_missing(tag_key_);
  collected_ = Value(std::move(members));
  return true;
}

bool TaggedChoice::read_collected(bool (*read)(Source&, void*), void* target) {
  ValueSource members(collected_);
  // Reads the variant's content from the collected members. A failure is reported against the text
  // source's position through fail_in_tagged.
  if (read(members, target)) return true;
  return src_.fail_in_tagged(members.error());
}

bool TaggedChoice::finish_unit() {
  // For a variant without content, in direct mode the remaining members are skipped. A repeated
  // tag or a failed step sends the read back through the collected path, which reports the error
  // in its own terms.
  if (direct_) {
    for (;;) {
      std::string_view key;
      bool more = false;
      if (!src_.next_key(key, more)) break;
      if (!more) return true;
      if (key == tag_key_ || !src_.skip()) break;
    }
    if (!read_again()) return false;
  }
  // An array-form tag must be the array's last element.
  return !array_form_ || src_.end_array();
}

// ---- standard values ----

bool json_read(Source& src, bool& out) { return src.read_bool(out, "a boolean"); }

bool json_read(Source& src, std::string& out) { return src.read_string(out, "a string"); }

bool json_read(Source& src, std::uint8_t& out) {
  std::uint64_t v = 0;
  // The bound is checked by read_unsigned; for example 300 fails as an invalid value for u8.
  if (!src.read_unsigned(v, 0xFF, "u8")) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool json_read(Source& src, std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!src.read_unsigned(v, 0xFFFFFFFF, "u32")) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// UINT64_MAX as the bound accepts any unsigned integer.
bool json_read(Source& src, std::uint64_t& out) { return src.read_unsigned(out, UINT64_MAX, "u64"); }

bool json_read(Source& src, Value& out) { return src.read_any(out); }

void json_write(Writer& w, bool v) { w.boolean(v); }
void json_write(Writer& w, std::string_view v) { w.string(v); }
void json_write(Writer& w, const std::string& v) { w.string(v); }
void json_write(Writer& w, const char* v) { w.string(v); }

void json_write(Writer& w, const Value& v) {
  // Dispatches on the same variant index order as Value::kind. Arrays and objects are written
  // recursively, member by member, in stored order.
  const Value::Data& d = v.data();
  switch (d.index()) {
    case 0:
      return w.null();
    case 1:
      return w.boolean(std::get<bool>(d));
    case 2:
      return w.number(std::get<std::uint64_t>(d));
    case 3:
      return w.number(std::get<std::int64_t>(d));
    case 4:
      return w.number(std::get<double>(d));
    case 5:
      return w.string(std::get<std::string>(d));
    case 6: {
      w.begin_array();
      for (const Value& item : std::get<Value::Array>(d)) json_write(w, item);
      return w.end_array();
    }
    default: {
      w.begin_object();
      for (const Value::Member& m : std::get<Value::Object>(d)) w.member(m.first, m.second);
      return w.end_object();
    }
  }
}

}  // namespace json
