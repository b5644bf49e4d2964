// How values, choices and failures are worded in error messages.
#include "messages.hpp"

#include <fmt/format.h>

#include <cmath>

#include "json/json.hpp"

namespace json {

// fmt's "{}" prints the shortest text that reads back, so 3.0 comes out as "3" and gets ".0" here.
// Text such as "1e+20" already holds an 'e' and stays as it is, and inf or nan never get the
// suffix.
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // Bytes are taken as unsigned, so those at 0x80 and above fail the c < 0x20 test and are copied
  // through unchanged, which keeps UTF-8 text intact.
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

std::string Error::debug() const { return fmt::format("Error({})", debug_quote(message)); }

// The case numbers follow the order of alternatives in Value::Data. Both integer alternatives read
// as "integer", and any index past 6 is taken as a map.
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

// Three or more names, such as a, b and c, give "one of `a`, `b`, `c`".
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

// Only a count of exactly 1 drops the plural, so ("a tuple", 2) gives "a tuple with 2 elements".
std::string array_form(std::string_view expected, std::size_t count) {
  return fmt::format("{} with {} element{}", expected, count, count == 1 ? "" : "s");
}

}  // namespace json
