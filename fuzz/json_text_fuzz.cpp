// The JSON text reader: into the parsed-value type, both as parse() leaves it (a
// repeated key's later value wins) and as json_read keeps it, and into every record
// kind. Whatever fails carries a message that ends with a place inside the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support.hpp"

namespace {

using netcore::json::Value;

// What parse() makes of a Value that keeps repeated keys: each key once, at its
// first place, with its last value.
Value last_wins(const Value& value) {
  if (const auto* object = value.as_object()) {
    Value::Object out;
    for (const auto& [key, item] : *object) {
      auto same =
          std::find_if(out.begin(), out.end(), [&](const Value::Member& m) { return m.first == key; });
      if (same != out.end()) {
        same->second = last_wins(item);
      } else {
        out.emplace_back(key, last_wins(item));
      }
    }
    return out;
  }
  if (const auto* array = value.as_array()) {
    Value::Array out;
    for (const auto& item : *array) out.push_back(last_wins(item));
    return out;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace netcore;
  const std::string_view text = fuzz::as_text(data, size);

  const auto parsed = json::parse(text);
  const auto kept = json::from_text<Value>(text);
  fuzz::check(parsed.has_value() == kept.has_value(), "parse and the Value reader disagree on the syntax");
  if (parsed) {
    fuzz::check(!fuzz::has_repeated_keys(*parsed), "parse left a repeated key");
    fuzz::check(last_wins(*kept) == *parsed, "parse is not the Value reader with the last repeated key kept");
  } else {
    const std::string message = fuzz::json_message(parsed.error());
    fuzz::check(message == fuzz::json_message(kept.error()), "parse and the Value reader fail differently",
                message);
    fuzz::without_position(message, text);
  }

  fuzz::for_each_record_kind([&]<class T>(std::string_view kind) {
    const auto read = json::from_text<T>(text);
    if (read) {
      fuzz::check(parsed.has_value(), "a record read from text that is not JSON", kind);
      return;
    }
    fuzz::without_position(fuzz::json_message(read.error()), text);
  });
  return 0;
}
