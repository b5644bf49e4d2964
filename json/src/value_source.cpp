// The reader of an already parsed Value, which reads the members a tagged choice
// collected and backs from_value.
#include "value_source.hpp"

#include <fmt/format.h>

#include "messages.hpp"

namespace json {

// Never fails and never moves: it reports the kind of the value next_ points at, which begin and
// next set.
bool ValueSource::peek(Value::Kind& kind) {
  kind = next_->kind();
  return true;
}

// Nothing is consumed here, because next() alone repositions next_.
bool ValueSource::take_null(bool& was_null) {
  was_null = next_->is_null();
  return true;
}

bool ValueSource::read_bool(bool& out, std::string_view expected) {
  const bool* b = next_->as_bool();
  if (!b) return fail_type(expected);
  out = *b;
  return true;
}

bool ValueSource::read_string_view(std::string_view& out, std::string_view expected) {
  const std::string* s = next_->as_string();
  if (!s) return fail_type(expected);
  out = *s;
  return true;
}

bool ValueSource::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  const std::uint64_t* u = next_->as_u64();
  // A value held as u64 but above max, or any value held as i64, gets the "invalid value" message
  // naming it; e.g. with max 255, 300 is refused this way. Other kinds fall through to fail_type.
  if ((u && *u > max) || next_->as_i64())
    return fail(fmt::format("invalid value: {}, expected {}", describe(*next_), expected));
  if (!u) return fail_type(expected);
  out = *u;
  return true;
}

bool ValueSource::read_any(Value& out) {
  out = *next_;
  return true;
}

// A no-op: moving to the following element is done by next(), which repoints next_ directly.
bool ValueSource::skip() { return true; }

bool ValueSource::begin(Shape& shape, std::string_view expected) {
  Value::Kind kind = next_->kind();
  if (kind != Value::Kind::Object && kind != Value::Kind::Array) return fail_type(expected);
  shape = kind == Value::Kind::Object ? Shape::Object : Shape::Array;
  // The frame remembers the container and how many elements next() has handed out so far.
  frames_.push_back({next_, 0});
  return true;
}

bool ValueSource::next(bool& more, std::string_view* key) {
  Frame& f = frames_.back();
  // Post-increment: for a two-element array the calls see i = 0 and 1 with more true, then i = 2
  // gives more false and the frame is popped.
  const std::size_t i = f.index++;
  // key must be non-null exactly when begin reported Object, since the other accessor yields null
  // for the wrong kind.
  if (key) {
    const Value::Object& object = *f.container->as_object();
    more = i < object.size();
    if (more) {
      *key = object[i].first;
      next_ = &object[i].second;
    }
  } else {
    const Value::Array& array = *f.container->as_array();
    more = i < array.size();
    if (more) next_ = &array[i];
  }
  if (!more) frames_.pop_back();
  return true;
}

bool ValueSource::end_array() {
  const Frame& f = frames_.back();
  const std::size_t size = f.container->as_array()->size();
  // With elements still unread, index is below size and the read fails with the array's length.
  if (f.index < size) return fail_length(size, "fewer elements in array");
  frames_.pop_back();
  return true;
}

bool ValueSource::fail(std::string_view message) {
  // A later failure overwrites an earlier message; returning false lets callers write return
  // fail(...).
  error_ = message;
  return false;
}

bool ValueSource::fail_type(std::string_view expected) {
  return fail(type_message(describe(*next_), expected));
}

}  // namespace json
