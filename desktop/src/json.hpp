// The little JSON that the framework reads itself: the page's messages and the
// arguments of the framework's own commands (through json-glib).
#pragma once

#include <json-glib/json-glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/context.hpp"

namespace desktop::json {

// A parsed JSON document; owns its root node.
class Document {
 public:
  static Result<Document> parse(std::string_view text);
  Document(Document&& other) noexcept : root_(std::exchange(other.root_, nullptr)) {}
  Document& operator=(Document&&) = delete;
  ~Document();

  JsonNode* root() const { return root_; }
  // The root when it is an object, else null.
  JsonObject* object() const;

 private:
  explicit Document(JsonNode* root) : root_(root) {}
  JsonNode* root_;
};

bool is_valid(std::string_view text);
std::string write(JsonNode* node);
// A JSON string literal for `text` (which must be UTF-8).
std::string quote(std::string_view text);

// Member readers: nullopt when the member is missing or null, an error when it
// has another type.
Result<std::optional<std::string>> get_string(JsonObject* object, const char* key);
Result<std::optional<std::int64_t>> get_integer(JsonObject* object, const char* key);
Result<std::optional<bool>> get_bool(JsonObject* object, const char* key);

}  // namespace desktop::json
