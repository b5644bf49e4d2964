#include "torvane/shown_name.hpp"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace torvane {
namespace {

constexpr UChar32 kFirstStrongIsolate = 0x2068;
constexpr UChar32 kPopDirectionalIsolate = 0x2069;

void append_code_point(std::string& out, UChar32 c) {
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buffer, n, c);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Control characters, and the two separators that end a line or a paragraph.
bool shown_as_space(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

// Inside the isolate, the name's direction marks (U+202E …) cannot reorder the
// words, the address or the product name around it. A closing isolate mark of
// the name's own without an opening one would end ours early and is left out;
// openings it leaves unclosed are closed before ours. Ill-formed bytes show as
// U+FFFD.
std::string shown_name(std::string_view name) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  std::string out;
  append_code_point(out, kFirstStrongIsolate);
  int open = 0;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(s, i, length, c);
    if (c >= 0x2066 && c <= 0x2068) {
      ++open;
    } else if (c == kPopDirectionalIsolate) {
      if (open == 0) continue;
      --open;
    }
    append_code_point(out, shown_as_space(c) ? U' ' : c);
  }
  for (; open > 0; --open) append_code_point(out, kPopDirectionalIsolate);
  append_code_point(out, kPopDirectionalIsolate);
  return out;
}

}  // namespace torvane
