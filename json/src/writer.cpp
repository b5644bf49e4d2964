// The writer: JSON text token by token, compact or indented, with strings escaped
// as little as JSON allows.
#include <charconv>
#include <cmath>

#include "json/json.hpp"
#include "messages.hpp"
#include "utf8.hpp"

namespace json {

void Writer::before_value() {
  // A value right after a key takes no separator: key() already wrote the comma, indent and colon.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no enclosing container, so no comma or newline.
  if (first_.empty()) return;
  // first_ holds one flag per open container, true until its first element; every later element is
  // preceded by a comma.
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (layout_ == Layout::Indented) newline_indent();
}

void Writer::newline_indent() {
  out_ += '\n';
  // Two spaces per open container: a value inside an object inside an array is indented by 4.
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
  // 24 bytes covers the longest result: 20 digits for the largest u64, or a sign plus 19 digits
  // for the smallest i64.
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
  // NaN and infinities have no JSON form and are written as null.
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
    // The run of bytes up to plain_run_end is copied in one append.
    const auto run = static_cast<std::size_t>(plain_run_end(text.data() + i, text.data() + n) - text.data());
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t ill_formed = 1;
      // A zero length means no well-formed character starts here; ill_formed, preset to 1, is how
      // many bytes one replacement covers.
      std::size_t len = utf8_char_length(text.data() + i, n - i, &ill_formed);
      if (len) {
        out.append(text.data() + i, len);
        i += len;
      } else {
        // The UTF-8 encoding of U+FFFD.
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

void Writer::key(std::string_view key) {
  // A key does the separator work of before_value itself and sets after_key_, so the value that
  // follows adds nothing more.
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (layout_ == Layout::Indented) newline_indent();
  write_escaped(out_, key);
  out_ += layout_ == Layout::Indented ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  // An empty container closes without a newline, giving "{}" rather than "{" and a bare indented
  // "}".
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

void Writer::fail(std::string message) {
  // Only the first failure is kept; output keeps building, but finish returns that error.
  if (!error_) error_ = std::move(message);
}

Result<std::string> Writer::finish() {
  if (error_) return std::unexpected(Error{*error_});
  // The buffer is moved out, so finish yields the text only once.
  return std::move(out_);
}

}  // namespace json
