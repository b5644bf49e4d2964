/*
 * Byte-level text helpers: trimming and splitting into views without copies, escaping outside text
 * for messages, strict decimal parsing, and writes to the standard and error outputs.
 */
#include "text.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace standins {

namespace {
// The six ASCII spaces, fixed here so no locale setting changes them.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A carriage return is dropped only before a line feed, so a final "a\r" with no line feed
    // keeps it.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Example: "a\r\nb\n" gives "a" and "b"; "\n\n" gives two empty lines; empty text gives none.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t begin = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    // Leading, repeated and trailing blanks yield no empty fields.
    if (i > begin) fields.push_back(text.substr(begin, i - begin));
  }
  return fields;
}

std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 text passes unchanged; a line feed becomes \x0a.
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string shown_args(std::span<const std::string> args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += shown(arg);
  }
  return out;
}

bool parse_decimal(std::string_view text, unsigned long long low, unsigned long long high,
                   unsigned long long& value) {
  // At most 19 digits, so the sum below stays under 2^64-1 (19 nines is below 1.9e19); "0" is
  // allowed, "07" is not.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text.front() == '0')) return false;
  unsigned long long result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<unsigned long long>(c - '0');
  }
  if (result < low || result > high) return false;
  // value is written only on success.
  value = result;
  return true;
}

bool write_out(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes makes no progress, so it counts as failure instead of looping.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int fail(std::string_view message) {
  std::string line(message);
  line += '\n';
  // One write, so the line is not interleaved with a child's output.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

}  // namespace standins
