// The reader of JSON text behind from_text and parse(). Only the library itself
// uses it; callers go through those two.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "utf8.hpp"

namespace json {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Past the spaces at p. Indented text puts a run of them after every line break;
// they are taken eight at a time.
inline const char* skip_spaces(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kSpaces = 0x2020202020202020u;
    while (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      if (word != kSpaces) return p + std::countr_zero(word ^ kSpaces) / 8;
      p += 8;
    }
  }
  while (p < end && *p == ' ') ++p;
  return p;
}

// Reads JSON text as it goes; nothing is parsed ahead of the typed reader.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text);

  // After the value: only white space may follow.
  bool finish();

  bool peek(Value::Kind& kind) override;
  bool take_null(bool& was_null) override;
  bool read_bool(bool& out, std::string_view expected) override;
  bool read_string_view(std::string_view& out, std::string_view expected) override;
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) override;
  bool read_any(Value& out) override;
  bool skip() override;
  bool begin(Shape& shape, std::string_view expected) override;
  bool next(bool& more, std::string_view* key) override;
  bool end_array() override;
  bool fail(std::string_view message) override;
  bool fail_type(std::string_view expected) override;
  Mark mark() override;
  bool can_rewind() const override { return true; }
  void rewind(const Mark& mark) override;
  bool fail_in_tagged(std::string_view message) override;
  bool refail_in_tagged(const Mark& mark) override;
  bool fail_duplicate(std::string_view key) override;

  // Parses any value into `out`; `dedupe` keeps the last of repeated keys only.
  bool parse_value(Value& out, bool dedupe);

 private:
  // Past white space. Kept on local pointers: a store to pos_ per byte would
  // follow every byte read, as chars may alias it.
  void skip_ws() {
    const char* p = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    // Every white-space character is at most a space; most tokens follow the last
    // one at once, and one test lets them go.
    while (p < end && static_cast<unsigned char>(*p) <= ' ' && is_ws(*p)) {
      if (*p++ == '\n') p = skip_spaces(p, end);
    }
    pos_ = static_cast<std::size_t>(p - text_.data());
  }
  // A number token as JSON reads it: non-negative integers unsigned, negative
  // ones signed, anything else (or too large for 64 bits) a double.
  struct Number {
    enum Type { Unsigned, Signed, Float } type = Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    std::string describe() const;
    Value value() const;
  };
  bool fail_at(std::string_view message, std::size_t pos);
  bool fail_peek(std::string_view message);
  // Past white space to the first character of a value.
  bool skip_ws_expect_value(char& c) {
    skip_ws();
    if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
    c = text_[pos_];
    return true;
  }
  bool parse_literal(std::string_view rest);
  bool parse_number(Number& n);
  // At the opening quotation mark. `out` views the text itself when the string has
  // no escape, else the scratch buffer (valid until the next string). Most strings
  // are one plain run; they are taken here, the rest by parse_marked_string.
  bool parse_string(std::string_view& out) {
    const char* const first = text_.data() + pos_ + 1;
    const char* const end = text_.data() + text_.size();
    const char* const last = plain_run_end(first, end);
    if (last == end || *last != '"') return parse_marked_string(out);
    out = std::string_view(first, static_cast<std::size_t>(last - first));
    pos_ = static_cast<std::size_t>(last + 1 - text_.data());
    return true;
  }
  bool parse_marked_string(std::string_view& out);
  bool skip_string();
  bool parse_value_at(Value& out, bool dedupe, std::size_t depth);
  bool skip_at(std::size_t depth);
  bool skip_ws_inside(char close);
  bool past_comma(char close);
  bool close_or_comma(char close, bool& more);
  bool open_container(std::size_t depth, char close, bool& empty);
  template <bool kDecode>
  bool key_and_colon(std::string_view* key);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
  struct Open {
    char close;  // the character that closes it
    bool first;  // no element taken yet
  };
  std::vector<Open> open_;         // the open containers, innermost last
  std::size_t colon_pos_ = 0;      // the last key's colon
  std::string raw_error_;          // the last message, without its position
  bool trailing_failure_ = false;  // the last array had more elements than its record
};

}  // namespace json
