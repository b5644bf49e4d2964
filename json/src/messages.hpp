// The words of read errors that more than one part of the library builds.
#pragma once

#include <string>
#include <string_view>

namespace json {

// A double as the writer writes it and messages show it: the shortest text that
// reads back, with ".0" after a whole number.
std::string float_text(double d);

// "invalid type: <found>, expected <expected>".
std::string type_message(std::string_view found, std::string_view expected);

}  // namespace json
