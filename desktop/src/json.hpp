// What the framework reads and writes of JSON itself (the page's messages, the
// arguments of its own commands, string literals), on the system's JSON module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/context.hpp"
#include "json/json.hpp"

namespace desktop::json {

using ::json::Value;

bool is_valid(std::string_view text);
// Compact JSON text of a value.
std::string write(const Value& value);
// A JSON string literal for `text`.
std::string quote(std::string_view text);

// Member readers: nullopt when the member is missing or null, an error naming
// the member when it has another type.
Result<std::optional<std::string>> get_string(const Value& object, std::string_view key);
Result<std::optional<std::int64_t>> get_integer(const Value& object, std::string_view key);
Result<std::optional<bool>> get_bool(const Value& object, std::string_view key);

}  // namespace desktop::json
