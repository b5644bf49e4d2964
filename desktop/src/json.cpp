#include "json.hpp"

#include <fmt/format.h>

namespace desktop::json {

Result<Document> Document::parse(std::string_view text) {
  JsonParser* parser = json_parser_new_immutable();
  GError* error = nullptr;
  if (!json_parser_load_from_data(parser, text.data(), static_cast<gssize>(text.size()), &error)) {
    std::string message = error != nullptr ? error->message : "invalid JSON";
    g_clear_error(&error);
    g_object_unref(parser);
    return fail(std::move(message));
  }
  JsonNode* root = json_parser_steal_root(parser);
  g_object_unref(parser);
  if (root == nullptr) return fail("empty JSON text");
  return Document(root);
}

Document::~Document() {
  if (root_ != nullptr) json_node_unref(root_);
}

JsonObject* Document::object() const {
  return JSON_NODE_HOLDS_OBJECT(root_) ? json_node_get_object(root_) : nullptr;
}

bool is_valid(std::string_view text) { return Document::parse(text).has_value(); }

std::string write(JsonNode* node) {
  gchar* text = json_to_string(node, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// The member's value node, or null when it is missing or JSON null.
JsonNode* member(JsonObject* object, const char* key) {
  if (object == nullptr || !json_object_has_member(object, key)) return nullptr;
  JsonNode* node = json_object_get_member(object, key);
  return JSON_NODE_HOLDS_NULL(node) ? nullptr : node;
}

std::unexpected<Error> wrong_type(const char* key, const char* expected) {
  return fail(fmt::format("`{}` must be {}", key, expected));
}

}  // namespace

Result<std::optional<std::string>> get_string(JsonObject* object, const char* key) {
  JsonNode* node = member(object, key);
  if (node == nullptr) return std::optional<std::string>();
  if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) {
    return wrong_type(key, "a string");
  }
  return std::optional<std::string>(json_node_get_string(node));
}

Result<std::optional<std::int64_t>> get_integer(JsonObject* object, const char* key) {
  JsonNode* node = member(object, key);
  if (node == nullptr) return std::optional<std::int64_t>();
  if (JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_INT64) {
    return std::optional<std::int64_t>(json_node_get_int(node));
  }
  return wrong_type(key, "an integer");
}

Result<std::optional<bool>> get_bool(JsonObject* object, const char* key) {
  JsonNode* node = member(object, key);
  if (node == nullptr) return std::optional<bool>();
  if (JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_BOOLEAN) {
    return std::optional<bool>(json_node_get_boolean(node) != FALSE);
  }
  return wrong_type(key, "a boolean");
}

}  // namespace desktop::json
