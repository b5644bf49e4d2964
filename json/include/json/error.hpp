// The error of the JSON library, and the Result that its fallible calls return.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace json {

// A reading or writing failure; a text reader's message already ends with the
// position where it stopped.
struct Error {
  std::string message;

  const std::string& text() const { return message; }
  // Error("<message>"), for inspecting an error value.
  std::string debug() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// A text between double quotation marks with quotes, backslashes and control
// characters escaped, as read errors show texts.
std::string debug_quote(std::string_view text);

}  // namespace json
