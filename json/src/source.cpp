// What every Source shares, and the two ways a whole document is read: from text
// and from an already parsed Value.
#include <fmt/format.h>

#include "json/json.hpp"
#include "text_source.hpp"
#include "value_source.hpp"

namespace json {

// Peeking first lets a non-array fail with a type error naming expected, before anything is
// consumed.
bool Source::begin_array(std::string_view expected) {
  Value::Kind kind{};
  if (!peek(kind)) return false;
  if (kind != Value::Kind::Array) return fail_type(expected);
  Shape shape{};
  return begin(shape, expected);
}

bool Source::fail_missing(std::string_view key) { return fail(fmt::format("missing field `{}`", key)); }

bool Source::fail_duplicate(std::string_view key) { return fail(fmt::format("duplicate field `{}`", key)); }

// out is assigned only after the view has been read, so on failure it keeps its old contents.
bool Source::read_string(std::string& out, std::string_view expected) {
  std::string_view view;
  if (!read_string_view(view, expected)) return false;
  out.assign(view);
  return true;
}

// With array_form's wording this reads, for example, "invalid length 3, expected a tuple with 2
// elements".
bool Source::fail_length(std::size_t count, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", count, expected));
}

namespace detail {

// The reader comes as a plain function pointer, with the output behind void*. finish runs only if
// read succeeded, and a failure of either turns the source's error text into an Error.
Result<void> read_text(std::string_view text, bool (*read)(Source&, void*), void* out) {
  TextSource src(text);
  if (!read(src, out) || !src.finish()) return std::unexpected(Error{src.error()});
  return {};
}

// Unlike read_text there is no finish step, so only the read itself can fail.
Result<void> read_value(const Value& value, bool (*read)(Source&, void*), void* out) {
  ValueSource src(value);
  if (!read(src, out)) return std::unexpected(Error{src.error()});
  return {};
}

}  // namespace detail

}  // namespace json
