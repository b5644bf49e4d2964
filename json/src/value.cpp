// The parsed-value type, and parse(), which fills one from text.
#include "json/json.hpp"
#include "text_source.hpp"

namespace json {

Value::Kind Value::kind() const {
  // Variant alternatives 2, 3 and 4 all report Number, so the kind alone does not say which
  // numeric form is held; any index past 6 reports Object.
  switch (data_.index()) {
    case 0:
      return Kind::Null;
    case 1:
      return Kind::Bool;
    case 2:
    case 3:
    case 4:
      return Kind::Number;
    case 5:
      return Kind::String;
    case 6:
      return Kind::Array;
    default:
      return Kind::Object;
  }
}

const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  if (!object) return nullptr;
  // Members are searched in stored order, so with a duplicated key the first one wins; a value
  // that is not an object always gives null.
  for (const Member& m : *object) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Result<Value> parse(std::string_view text) {
  TextSource src(text);
  Value out;
  // Both steps must succeed, so a well-formed value followed by text that finish refuses is still
  // an error carrying the source's message.
  if (!src.parse_value(out, true) || !src.finish()) return std::unexpected(Error{src.error()});
  return out;
}

}  // namespace json
