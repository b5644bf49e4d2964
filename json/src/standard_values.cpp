// json_read and json_write for the standard library's values and Value.
#include "json/json.hpp"

namespace json {

bool json_read(Source& src, bool& out) { return src.read_bool(out, "a boolean"); }

bool json_read(Source& src, std::string& out) { return src.read_string(out, "a string"); }

// The type's maximum is passed as the bound, so read_unsigned rejects a value such as 256 for u8
// before the cast, and the cast never truncates. out is untouched on failure.
bool json_read(Source& src, std::uint8_t& out) {
  std::uint64_t v = 0;
  if (!src.read_unsigned(v, 0xFF, "u8")) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool json_read(Source& src, std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!src.read_unsigned(v, 0xFFFFFFFF, "u32")) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool json_read(Source& src, std::uint64_t& out) { return src.read_unsigned(out, UINT64_MAX, "u64"); }

bool json_read(Source& src, Value& out) { return src.read_any(out); }

void json_write(Writer& w, bool v) { w.boolean(v); }
void json_write(Writer& w, std::string_view v) { w.string(v); }
void json_write(Writer& w, const std::string& v) { w.string(v); }
// Without this overload a string literal would pick the bool overload, because pointer-to-bool is
// a standard conversion and wins over the user-defined conversion to string_view.
void json_write(Writer& w, const char* v) { w.string(v); }

// Uses the same index order as describe. Members go out in the order the Object holds them, each
// through w.member with its key and value.
void json_write(Writer& w, const Value& v) {
  const Value::Data& d = v.data();
  switch (d.index()) {
    case 0:
      return w.null();
    case 1:
      return w.boolean(std::get<bool>(d));
    case 2:
      return w.number(std::get<std::uint64_t>(d));
    case 3:
      return w.number(std::get<std::int64_t>(d));
    case 4:
      return w.number(std::get<double>(d));
    case 5:
      return w.string(std::get<std::string>(d));
    case 6: {
      w.begin_array();
      // Each element recurses, so nested arrays and objects are written depth first.
      for (const Value& item : std::get<Value::Array>(d)) json_write(w, item);
      return w.end_array();
    }
    default: {
      w.begin_object();
      for (const Value::Member& m : std::get<Value::Object>(d)) w.member(m.first, m.second);
      return w.end_object();
    }
  }
}

}  // namespace json
