// The reader of an already parsed Value behind from_value and the members a
// tagged choice collected. Only the library itself uses it.
#pragma once

#include <cstddef>
#include <vector>

#include "json/json.hpp"

namespace json {

// Reads an already parsed Value.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const Value& root) : next_(&root) {}

  bool peek(Value::Kind& kind) override;
  bool take_null(bool& was_null) override;
  bool read_bool(bool& out, std::string_view expected) override;
  bool read_string_view(std::string_view& out, std::string_view expected) override;
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) override;
  bool read_any(Value& out) override;
  bool skip() override;
  bool begin(Shape& shape, std::string_view expected) override;
  bool next(bool& more, std::string_view* key) override;
  bool end_array() override;
  bool fail(std::string_view message) override;
  bool fail_type(std::string_view expected) override;

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* next_;
  std::vector<Frame> frames_;
};

}  // namespace json
