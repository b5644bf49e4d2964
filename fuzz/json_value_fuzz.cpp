// The value reader (page command arguments) on every record kind, checked against
// the text reader: on a document without repeated keys both read the same record or
// fail with the same message, but for the position the text reader adds and the one
// case where their texts differ (an array longer than its record).
#include <cstddef>
#include <cstdint>
#include <string>

#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace netcore;
  const std::string_view text = fuzz::as_text(data, size);
  const auto parsed = json::parse(text);
  if (!parsed) return 0;
  const auto kept = json::from_text<json::Value>(text);
  fuzz::check(kept.has_value(), "the Value reader refuses what parse reads");
  const bool repeated = fuzz::has_repeated_keys(*kept);

  fuzz::for_each_record_kind([&]<class T>(std::string_view kind) {
    const auto from_value = json::from_value<T>(*parsed);
    if (from_value) {
      // What the value reader accepts is written and read back by the text reader.
      const auto written = json::to_text(*from_value);
      fuzz::check(written.has_value(), "a record read from a value cannot be written", kind);
      const auto back = json::from_text<T>(*written);
      fuzz::check(back && *back == *from_value, "a record read from a value does not read back", *written);
    }
    if (repeated) return;  // parse kept only the last of them; the text reader sees all

    const auto from_text = json::from_text<T>(text);
    fuzz::check(from_text.has_value() == from_value.has_value(), "the text and value readers disagree", kind);
    if (from_text) {
      fuzz::check(*from_text == *from_value, "the text and value readers read different records", kind);
      return;
    }
    const std::string value_message = fuzz::json_message(from_value.error());
    const std::string text_message = fuzz::json_message(from_text.error());
    const std::string_view text_core = fuzz::without_position(text_message, text);
    const bool longer_array = text_core == "trailing characters" &&
                              value_message.starts_with("invalid length ") &&
                              value_message.ends_with(", expected fewer elements in array");
    fuzz::check(text_core == value_message || longer_array, "the text and value readers fail differently",
                text_message + "\n" + value_message);
  });
  return 0;
}
