// What a record's header needs to declare its JSON functions:
//   bool json_read(json::Source& src, T& out);
//   void json_write(json::Writer& w, const T& value);
#pragma once

namespace json {

class Source;
class Writer;

}  // namespace json
