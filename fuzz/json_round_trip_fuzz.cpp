// The writer's round trip: whatever the readers accept is written in both layouts,
// read back equal, and written again to the same text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support.hpp"

namespace {

using netcore::json::Layout;
using netcore::json::Value;

// Compact comes first, so compact_parsed is filled from the compact text and only that text goes
// through the white-space check.
constexpr Layout kLayouts[] = {Layout::Compact, Layout::Indented};

// Scans outside strings only; a backslash skips the next character, so an escaped quote does not
// end the string. For `{"a b":1}` it returns false, but for `[1, 2]` it returns true.
bool white_space_between_tokens(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      return true;
    }
  }
  return false;
}

// `read_back` is the reader that must give `value` again from its written text.
template <class T, class ReadBack>
void round_trip(const T& value, ReadBack read_back, std::string_view kind) {
  // Empty until the compact pass; the indented pass then compares the JSON it reads against this
  // one.
  std::optional<Value> compact_parsed;
  for (Layout layout : kLayouts) {
    const auto written = netcore::json::to_text(value, layout);
    if (!written) fuzz::fail("writing failed", std::string(kind) + ": " + written.error().debug());
    const auto back = read_back(*written);
    if (!back) fuzz::fail("written text does not read back", std::string(kind) + ": " + back.error().debug());
    // Reading back must give an equal value, not just some value.
    fuzz::check(*back == value, "written text reads back different", *written);
    const auto again = netcore::json::to_text(*back, layout);
    // Writing must be deterministic: the value read back must be written to the very same text in
    // the same layout.
    fuzz::check(again && *again == *written, "writing what was read back gives another text", *written);
    // Both layouts hold the same JSON.
    const auto as_value = netcore::json::from_text<Value>(*written);
    fuzz::check(as_value.has_value(), "written text is not JSON", *written);
    if (!compact_parsed) {
      fuzz::check(!white_space_between_tokens(*written), "compact text holds white space", *written);
      compact_parsed = *as_value;
    } else {
      fuzz::check(*as_value == *compact_parsed, "the two layouts hold different JSON", *written);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace netcore;
  const std::string_view text = fuzz::as_text(data, size);

  // parse leaves each key once, so its round trip goes through parse again.
  if (const auto parsed = json::parse(text)) {
    round_trip(
        *parsed, [](std::string_view t) { return json::parse(t); }, "value");
  }
  // from_text<Value> keeps repeated keys, so a document holding them reads back through the same
  // reader, which keeps them too.
  if (const auto kept = json::from_text<Value>(text)) {
    round_trip(
        *kept, [](std::string_view t) { return json::from_text<Value>(t); }, "value with repeated keys");
  }
  // Each record kind is tried on the same input; a kind that refuses the text is skipped.
  fuzz::for_each_record_kind([&]<class T>(std::string_view kind) {
    const auto read = json::from_text<T>(text);
    if (!read) return;
    round_trip(
        *read, [](std::string_view t) { return json::from_text<T>(t); }, kind);
    // to_value writes compact text and parses it, so from_value must then rebuild the same record.
    const auto as_value = json::to_value(*read);
    fuzz::check(as_value.has_value(), "a record does not become a value", kind);
    const auto back = json::from_value<T>(*as_value);
    fuzz::check(back && *back == *read, "a record's value reads back different", kind);
  });
  return 0;
}
