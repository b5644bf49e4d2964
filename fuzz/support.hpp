// Shared by the fuzz targets: properties that stop the run when they fail (libFuzzer
// then keeps the input as a crash), and the record kinds every JSON target reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netcore/error.hpp"
#include "netcore/json.hpp"
#include "netcore/model.hpp"

namespace fuzz {

// What the sealed seeds are sealed with and the envelope target opens them with.
inline constexpr std::string_view export_password = "contraseña de prueba";

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "\nproperty failed: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF),
// written apart from the readers' own check.
inline bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// RFC 4648 Base64 written out plainly, apart from the code under test. `alphabet`
// holds the 64 symbols; `padded`: "=" fills the last group to four symbols.
inline std::optional<std::string> reference_base64_decode(std::string_view text, std::string_view alphabet,
                                                          bool padded) {
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    for (int i = 0; i < 2 && text.ends_with('='); ++i) text.remove_suffix(1);
  }
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t v = alphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;  // bits after the last byte
  return out;
}

inline std::string reference_base64_encode(std::string_view bytes, std::string_view alphabet, bool padded) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : bytes) {
    bits = bits << 8 | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += alphabet[bits >> count & 0x3F];
    }
  }
  if (count > 0) out += alphabet[bits << (6 - count) & 0x3F];
  while (padded && out.size() % 4 != 0) out += '=';
  return out;
}

inline constexpr std::string_view base64_standard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view base64_url_safe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The reader's message of a JSON error; any other kind of error is a fault.
inline std::string json_message(const netcore::CoreError& error) {
  const auto* json = error.get<netcore::CoreError::Json>();
  if (!json) fail("a JSON read failed with another kind of error", error.debug());
  check(!json->error.message.empty(), "a JSON error without a message");
  check(is_utf8(json->error.message), "a JSON error message that is not UTF-8", json->error.message);
  return json->error.message;
}

// Splits " at line L column C" off a text reader's message; the place must lie in
// `text` (the column may stand one past a line's last character).
inline std::string_view without_position(std::string_view message, std::string_view text) {
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string_view::npos) fail("a text reader message without its position", message);
  unsigned long line = 0, column = 0;
  char rest = 0;
  const std::string tail(message.substr(at));
  if (std::sscanf(tail.c_str(), " at line %lu column %lu%c", &line, &column, &rest) != 2)
    fail("a malformed position", message);
  std::size_t start = 0;
  for (unsigned long l = 1; l < line; ++l) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) fail("a position past the last line", message);
    ++start;
  }
  const std::size_t end = std::min(text.find('\n', start), text.size());
  check(line >= 1 && column <= end - start, "a position past its line", message);
  return message.substr(0, at);
}

// Whether any object in `value` holds a key twice (only json_read into a Value keeps them).
inline bool has_repeated_keys(const netcore::json::Value& value) {
  if (const auto* object = value.as_object()) {
    for (std::size_t i = 0; i < object->size(); ++i) {
      for (std::size_t j = i + 1; j < object->size(); ++j)
        if ((*object)[i].first == (*object)[j].first) return true;
      if (has_repeated_keys((*object)[i].second)) return true;
    }
  } else if (const auto* array = value.as_array()) {
    for (const auto& item : *array)
      if (has_repeated_keys(item)) return true;
  }
  return false;
}

// Calls f.template operator()<T>(name) for every kind of record that outside JSON
// text or a page argument is read into.
template <class F>
void for_each_record_kind(F&& f) {
  using namespace netcore;
  f.template operator()<std::vector<Profile>>("profile list");
  f.template operator()<std::vector<HistoryEntry>>("history");
  f.template operator()<Settings>("settings");
  f.template operator()<ApplyRequest>("apply request");
  f.template operator()<Profile>("profile");
  f.template operator()<HistoryEntry>("history entry");
  f.template operator()<Ipv4Config>("ipv4");
  f.template operator()<DnsConfig>("dns");
  f.template operator()<AutoRule>("rule");
}

}  // namespace fuzz
