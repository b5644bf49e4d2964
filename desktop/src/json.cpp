/*
 * Thin helpers over the system JSON module: a validity check, writers for values and string
 * literals, and typed member readers that share one rule. An absent or JSON-null member reads as
 * an empty optional. A member of another type gives an error from wrong_type that names the key
 * and the expected type.
 */
#include "json.hpp"

#include <fmt/format.h>

#include <limits>

namespace desktop::json {

namespace {

// The member's value, or null when it is missing or JSON null.
const Value* member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  // JSON null is folded into "missing", so `{"k": null}` and `{}` both make the getters return
  // nullopt.
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::unexpected<Error> wrong_type(std::string_view key, std::string_view expected) {
  return fail(fmt::format("`{}` must be {}", key, expected));
}

}  // namespace

bool is_valid(std::string_view text) { return ::json::parse(text).has_value(); }

std::string write(const Value& value) {
  // Writing an already parsed value cannot fail.
  return ::json::to_text(value).value_or("null");
}

std::string quote(std::string_view text) {
  ::json::Writer w;
  w.string(text);
  // value_or gives an empty string literal if the writer reports a failure.
  return w.finish().value_or("\"\"");
}

Result<std::optional<std::string>> get_string(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr) return std::optional<std::string>();
  if (v->as_string() == nullptr) return wrong_type(key, "a string");
  return std::optional<std::string>(*v->as_string());
}

Result<std::optional<std::int64_t>> get_integer(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr) return std::optional<std::int64_t>();
  // The u64 reading is taken only up to INT64_MAX, so the cast never wraps. For example,
  // 9223372036854775808 is left to the i64 reading and, failing that, to the type error.
  if (const std::uint64_t* u = v->as_u64(); u != nullptr && *u <= std::numeric_limits<std::int64_t>::max()) {
    return std::optional<std::int64_t>(static_cast<std::int64_t>(*u));
  }
  if (const std::int64_t* i = v->as_i64()) return std::optional<std::int64_t>(*i);
  return wrong_type(key, "an integer");
}

Result<std::optional<bool>> get_bool(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr) return std::optional<bool>();
  if (v->as_bool() == nullptr) return wrong_type(key, "a boolean");
  return std::optional<bool>(*v->as_bool());
}

}  // namespace desktop::json
