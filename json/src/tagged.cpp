// Choices tagged by one member: the tag found where it stands, the chosen
// variant's members read as they come or collected first.
#include <fmt/format.h>

#include <algorithm>

#include "json/json.hpp"
#include "value_source.hpp"

namespace json {

// Tries the direct reading only when the source can rewind, marking the start first. If the tag is
// not the object's first member, it rewinds to that mark and collects instead. A source that
// cannot rewind always collects.
bool TaggedChoice::begin(std::string_view expected, std::string_view tag_key,
                         std::span<const std::string_view> tags, std::size_t& which) {
  expected_ = expected;
  tag_key_ = tag_key;
  tags_ = tags;
  if (src_.can_rewind()) {
    start_ = src_.mark();
    if (begin_direct(which)) return true;
    src_.rewind(start_);
  }
  return begin_collected(which);
}

// Reads the tag as a string and gives its index in tags_, compared by detail::same_text: for tags
// {"a", "b"} and text "b", which is 1. A tag not in the list fails, naming every accepted one.
bool TaggedChoice::read_tag(std::size_t& which) {
  std::string_view tag;
  if (!src_.read_string_view(tag, "variant identifier")) return false;
  auto it =
      std::find_if(tags_.begin(), tags_.end(), [&](std::string_view t) { return detail::same_text(t, tag); });
  if (it == tags_.end())
    return src_.fail(fmt::format("unknown variant `{}`, expected {}", tag, one_of(tags_)));
  which = static_cast<std::size_t>(it - tags_.begin());
  return true;
}

// Succeeds only for an object whose first key is tag_key_; any other shape or order returns false
// so begin rewinds. On success the variant's members are still to be read from src_.
bool TaggedChoice::begin_direct(std::size_t& which) {
  Source::Shape shape{};
  if (!src_.begin(shape, expected_) || shape != Source::Shape::Object) return false;
  std::string_view key;
  bool more = false;
  if (!src_.next_key(key, more) || !more || !detail::same_text(key, tag_key_) || !read_tag(which))
    return false;
  direct_ = true;
  return true;
}

// Starts the value again in collected form from the mark taken in begin; the index read this
// second time is not passed on.
bool TaggedChoice::read_again() {
  direct_ = false;
  src_.rewind(start_);
  std::size_t which = 0;
  return begin_collected(which);
}

// In the array form the first element is the tag and the rest stay in the source, so finish_unit
// must close the array. In the object form the tag may stand anywhere, every other member is kept
// in order as a Value, and a second or missing tag fails.
bool TaggedChoice::begin_collected(std::size_t& which) {
  Source::Shape shape{};
  if (!src_.begin(shape, expected_)) return false;
  if (shape == Source::Shape::Array) {
    array_form_ = true;
    bool more = false;
    if (!src_.next_element(more)) return false;
    if (!more) return src_.fail_missing(tag_key_);
    return read_tag(which);
  }

  array_form_ = false;
  Value::Object members;
  bool have_tag = false;
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!src_.next_key(key, more)) return false;
    if (!more) break;
    if (key == tag_key_) {
      if (have_tag) return src_.fail_duplicate(tag_key_);
      if (!read_tag(which)) return false;
      have_tag = true;
      continue;
    }
    std::string name(key);
    Value value;
    if (!src_.read_any(value)) return false;
    members.emplace_back(std::move(name), std::move(value));
  }
  if (!have_tag) return src_.fail_missing(tag_key_);
  collected_ = Value(std::move(members));
  return true;
}

// The callback reads the collected members through a ValueSource, and its error goes to
// src_.fail_in_tagged so the source places it.
bool TaggedChoice::read_collected(bool (*read)(Source&, void*), void* target) {
  ValueSource members(collected_);
  if (read(members, target)) return true;
  return src_.fail_in_tagged(members.error());
}

// For a variant without members. When read directly, the remaining members are skipped; a second
// tag key or a failed skip sends the value through read_again, whose collected reading reports the
// fault. An array form must end right after its tag.
bool TaggedChoice::finish_unit() {
  if (direct_) {
    for (;;) {
      std::string_view key;
      bool more = false;
      if (!src_.next_key(key, more)) break;
      if (!more) return true;
      if (key == tag_key_ || !src_.skip()) break;
    }
    if (!read_again()) return false;
  }
  return !array_form_ || src_.end_array();
}

}  // namespace json
