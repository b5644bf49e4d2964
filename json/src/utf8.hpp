// The UTF-8 rules that the text reader and the writer share: where a plain run of
// a string ends, how long a well-formed character is, and how a code point is
// encoded.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace json {

// The bytes that end a plain run inside a string: the quotation mark, the reverse
// solidus, control characters and every byte of a multi-byte character.
inline constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> stop{};
  for (std::size_t c = 0; c < 256; ++c) stop[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return stop;
}();

// Where the plain run that starts at p ends: the first byte of kStringStop, or
// end. Eight bytes are tested at a time: a byte is a stop when subtracting 0x20
// from it, or 1 from it xor '"' or '\\', wraps, or when its high bit is set. Only
// a stop wraps, so the borrow of one never marks a byte before it.
inline const char* plain_run_end(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    while (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      const std::uint64_t quote = word ^ (kOnes * '"');
      const std::uint64_t backslash = word ^ (kOnes * '\\');
      const std::uint64_t stops =
          ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | word) & kHigh;
      if (stops) return p + std::countr_zero(stops) / 8;
      p += 8;
    }
  }
  while (p < end && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The UTF-8 character at p (n bytes available): its length when well-formed, else
// 0 and `ill_formed` the length of its maximal ill-formed part (at least 1), the
// part that one U+FFFD replaces.
inline std::size_t utf8_char_length(const char* p, std::size_t n, std::size_t* ill_formed = nullptr) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(p);
  const std::uint8_t lead = s[0];
  std::size_t need = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  std::size_t i = 1;
  for (; i <= need && i < n; ++i) {
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (s[i] < lo || s[i] > hi) break;
  }
  if (need > 0 && i == need + 1) return i;
  if (ill_formed) *ill_formed = i;
  return 0;
}

// `cp` (a Unicode scalar value) encoded at the end of `out`.
inline void append_utf8(std::string& out, std::uint32_t cp) {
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

}  // namespace json
