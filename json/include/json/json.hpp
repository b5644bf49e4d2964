// The system's JSON library: a typed reader (from text or from an already parsed
// Value), the Value type, and a writer with a compact and an indented layout. It
// knows no record of the system; each record's JSON functions live beside it.
//
// A type T takes part by two functions, declared in T's namespace so that
// argument-dependent lookup finds them:
//   bool json_read(json::Source& src, T& out);       // false: src.error() says why
//   void json_write(json::Writer& w, const T& value);
// They exist here for bool, std::string, unsigned integers (u8, u32, u64),
// std::optional (null is none), std::vector (an array) and Value. Then:
//   json::from_text<T>(text)    one value with only white space around it; errors end
//                               with " at line L column C"
//   json::from_value<T>(value)  the same rules on a parsed Value, without position
//   json::to_text(v, layout)    compact or two-space indented text
//
// A record lists its fields once, in a json::Record that drives both directions:
//
//   constexpr json::Field<Kdf> kKdfFields[] = {
//       json::field<&Kdf::alg>("alg"), json::field<&Kdf::m_kib>("m_kib"), ...};
//   constexpr json::Record<Kdf> kKdf{"struct Kdf", kKdfFields};
//   bool json_read(json::Source& s, Kdf& out) { return json::read_record(s, out, kKdf); }
//   void json_write(json::Writer& w, const Kdf& k) { json::write_record(w, k, kKdf); }
//
// read_record takes the object form (members in any order, unknown keys skipped,
// own keys twice refused, "missing field `k`" for the first required member that
// is absent) and the array form (values in declared order; only Defaulted members
// may be left off the end; too few is "invalid length N, expected <array form>").
// Type errors read "invalid type: <what was found>, expected <expectation>".
#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/fwd.hpp"

namespace json {

// An already parsed JSON value. Integers keep their sign class: non-negative ones
// are held as u64, negative ones as i64, the rest as double. Objects keep their
// members in order; parse() leaves each key once (a repeated key's later value wins).
class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}                              // NOLINT(google-explicit-constructor)
  Value(bool b) : data_(b) {}                           // NOLINT(google-explicit-constructor)
  Value(double d) : data_(d) {}                         // NOLINT(google-explicit-constructor)
  Value(std::string s) : data_(std::move(s)) {}         // NOLINT(google-explicit-constructor)
  Value(std::string_view s) : data_(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(const char* s) : data_(std::string(s)) {}       // NOLINT(google-explicit-constructor)
  Value(Array a) : data_(std::move(a)) {}               // NOLINT(google-explicit-constructor)
  Value(Object o) : data_(std::move(o)) {}              // NOLINT(google-explicit-constructor)
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I i) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(i);
  }

  Kind kind() const;
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data_); }
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }
  const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&data_); }
  const double* as_f64() const { return std::get_if<double>(&data_); }
  // The member's value of an object, or nullptr.
  const Value* find(std::string_view key) const;

  using Data =
      std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  const Data& data() const { return data_; }

  bool operator==(const Value&) const = default;

 private:
  Data data_{nullptr};
};

// Parses one JSON document (white space around it only).
Result<Value> parse(std::string_view text);

enum class Layout {
  Compact,   // no white space at all
  Indented,  // two spaces per level, one member per line, ": " after keys
};

// Writes JSON text token by token. Texts are escaped as little as JSON allows:
// the quotation mark, the reverse solidus and control characters only.
class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  void null();
  void boolean(bool v);
  template <std::integral I>
  requires(!std::same_as<I, bool>) void number(I v) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) return signed_number(v);
    }
    unsigned_number(static_cast<std::uint64_t>(v));
  }
  void number(double v);  // non-finite numbers are written as null
  void string(std::string_view text);
  void begin_object();
  void key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();

  template <class T>
  void member(std::string_view k, const T& value) {
    key(k);
    json_write(*this, value);
  }

  // Marks the writing as failed; finish() then returns the first such message.
  void fail(std::string message);
  Result<std::string> finish();

 private:
  void before_value();
  void unsigned_number(std::uint64_t v);
  void signed_number(std::int64_t v);
  void newline_indent();

  Layout layout_;
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
  std::optional<std::string> error_;
};

// Where a typed read takes its JSON from. Every operation returns false on failure
// and then error() holds the message; no operation may be called after a failure.
class Source {
 public:
  enum class Shape { Object, Array };

  virtual ~Source() = default;

  // The kind of the next value, without taking it.
  virtual bool peek(Value::Kind& kind) = 0;
  // Takes a null when one is next.
  virtual bool take_null(bool& was_null) = 0;
  virtual bool read_bool(bool& out, std::string_view expected) = 0;
  // The next string, viewed; valid until the next call.
  virtual bool read_string_view(std::string_view& out, std::string_view expected) = 0;
  bool read_string(std::string& out, std::string_view expected);
  // A JSON integer from 0 to max; negative or larger is an invalid value, a
  // fraction, an exponent or another type is an invalid type.
  virtual bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) = 0;
  // Takes any value whole (an object keeps repeated keys).
  virtual bool read_any(Value& out) = 0;
  // Takes any value and drops it; it must still be well-formed.
  virtual bool skip() = 0;
  // Opens an object or an array; any other value is a type error naming `expected`.
  virtual bool begin(Shape& shape, std::string_view expected) = 0;
  // One step in an open object (`key` given) or array (`key` null): whether another
  // member or element follows, with a member's key in `*key` (valid until the next
  // call); the end closes the container.
  virtual bool next(bool& more, std::string_view* key) = 0;
  bool next_key(std::string_view& key, bool& more) { return next(more, &key); }
  bool next_element(bool& more) { return next(more, nullptr); }
  // Closes an open array that must have no element left.
  virtual bool end_array() = 0;
  // Fails with `message` (the text reader adds where it stopped).
  virtual bool fail(std::string_view message) = 0;
  // Fails with "invalid type: <the next value>, expected <expected>".
  virtual bool fail_type(std::string_view expected) = 0;

  // Where the members of a tagged value in array form begin (after the tag).
  struct Mark {
    std::size_t pos = 0;
    std::size_t depth = 0;
  };
  virtual Mark mark() { return {}; }
  // Whether the source can go back to a mark and read on from there.
  virtual bool can_rewind() const { return false; }
  // Back to `mark` (taken where no container has closed since), forgetting any error.
  virtual void rewind(const Mark& mark) { (void)mark; }
  // A data error in the members of a tagged value, found once the value was read
  // whole: the text reader places it where it stops after trying to close the
  // object or array that holds the tagged value.
  virtual bool fail_in_tagged(std::string_view message) { return fail(message); }
  // The same for the error just met in the members of a tagged value in array form
  // that began at `mark`; the rest of the value is read first, so that a syntax
  // error in it comes first. The value reader keeps the error as it is.
  virtual bool refail_in_tagged(const Mark& mark) {
    (void)mark;
    return false;
  }
  // A key met twice; the text reader places it just after the key.
  virtual bool fail_duplicate(std::string_view key);

  bool begin_array(std::string_view expected);
  bool fail_missing(std::string_view key);
  bool fail_length(std::size_t count, std::string_view expected);

  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// The description of a value that read errors use: "integer `5`", "map", ...
std::string describe(const Value& value);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// ---- records ----

enum class Presence {
  Required,   // must stand in both forms
  Optional,   // object form: may be absent (keeps its default); array form: must stand
  Defaulted,  // may be absent in both forms, and left off the end of the array form
};

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(Source&, T&);  // null for a member that is only ever written
  void (*write)(Writer&, const T&);
};

// A record's one field list, in declared order: it drives both reading and writing.
template <class T>
struct Record {
  std::string_view expected;  // e.g. "struct Profile"; the array form adds " with 9 elements"
  std::span<const Field<T>> fields;
};

// "struct Profile with 9 elements": what the array form of a record expects.
std::string array_form(std::string_view expected, std::size_t count);

namespace detail {
// Keys and tags are short: compared in place rather than through a call.
constexpr bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Owner = C;
  using Type = V;
};
template <auto Member>
using OwnerOf = typename MemberOf<decltype(Member)>::Owner;
template <auto Member>
bool read_member(Source& src, OwnerOf<Member>& owner) {
  return json_read(src, owner.*Member);
}
template <auto Member>
void write_member(Writer& w, const OwnerOf<Member>& owner) {
  json_write(w, owner.*Member);
}
template <class V>
concept Readable = requires(Source& src, V& v) {
  json_read(src, v);
};
}  // namespace detail

// A record member read with json_read and written with json_write, at `Member` (a
// pointer to data member). A member without json_read makes a write-only field.
template <auto Member>
constexpr Field<detail::OwnerOf<Member>> field(std::string_view key, Presence presence = Presence::Required) {
  using V = typename detail::MemberOf<decltype(Member)>::Type;
  if constexpr (detail::Readable<V>) {
    return {key, presence, &detail::read_member<Member>, &detail::write_member<Member>};
  } else {
    return {key, presence, nullptr, &detail::write_member<Member>};
  }
}

// The members of `value` in declared order, into an object that is already open.
template <class T>
void write_record_members(Writer& w, const T& value, const Record<T>& rec) {
  for (const Field<T>& f : rec.fields) {
    w.key(f.key);
    f.write(w, value);
  }
}

// A whole record as an object.
template <class T>
void write_record(Writer& w, const T& value, const Record<T>& rec) {
  w.begin_object();
  write_record_members(w, value, rec);
  w.end_object();
}

// The members of an object that is already open. The record's defaults are those
// of `out` on entry.
// `refused`, when given, is a key the record must not hold (a tag already read).
template <class T>
bool read_record_members(Source& src, T& out, const Record<T>& rec, std::string_view refused = {}) {
  assert(rec.fields.size() <= 64);  // one bit of `seen` per member
  std::uint64_t seen = 0;
  std::size_t after = 0;  // where the last member stands in the list, plus one
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!src.next_key(key, more)) return false;
    if (!more) break;
    // Members mostly come in declared order, as they are written.
    std::size_t i = after;
    if (i >= rec.fields.size() || !detail::same_text(rec.fields[i].key, key)) {
      i = 0;
      while (i < rec.fields.size() && !detail::same_text(rec.fields[i].key, key)) ++i;
    }
    if (i == rec.fields.size()) {
      if (!refused.empty() && key == refused) return src.fail_duplicate(key);
      if (!src.skip()) return false;
      continue;
    }
    if (seen & (std::uint64_t{1} << i)) return src.fail_duplicate(key);
    seen |= std::uint64_t{1} << i;
    after = i + 1;
    if (!rec.fields[i].read(src, out)) return false;
  }
  for (std::size_t i = 0; i < rec.fields.size(); ++i) {
    if (rec.fields[i].presence == Presence::Required && !(seen & (std::uint64_t{1} << i)))
      return src.fail_missing(rec.fields[i].key);
  }
  return true;
}

// The values of an array that is already open, in declared order, and its end.
template <class T>
bool read_record_elements(Source& src, T& out, const Record<T>& rec) {
  std::size_t count = 0;
  bool ended = false;
  for (const Field<T>& f : rec.fields) {
    if (!ended) {
      bool more = false;
      if (!src.next_element(more)) return false;
      if (more) {
        if (!f.read(src, out)) return false;
        ++count;
        continue;
      }
      ended = true;
    }
    if (f.presence != Presence::Defaulted)
      return src.fail_length(count, array_form(rec.expected, rec.fields.size()));
  }
  return ended || src.end_array();
}

// A whole record in its object or array form. `out` is reset to T{} first, so the
// default member values are the defaults of absent members.
template <class T>
bool read_record(Source& src, T& out, const Record<T>& rec) {
  static_assert(std::is_default_constructible_v<T>);
  out = T{};
  Source::Shape shape{};
  if (!src.begin(shape, rec.expected)) return false;
  return shape == Source::Shape::Object ? read_record_members(src, out, rec)
                                        : read_record_elements(src, out, rec);
}

// A choice tagged by one member ("mode": "static", ...). Object form: the tag may
// stand anywhere; the other members are read as the chosen variant's record once
// the object has ended. Array form: the tag first, then the variant's values.
//
//   json::TaggedChoice t(src);
//   std::size_t which;
//   if (!t.begin("internally tagged enum Ipv4Config", "mode", kTags, which)) return false;
//   if (which == 0) return t.finish_unit();          // a variant without members
//   return t.read_members(static_out, kStaticRecord);
class TaggedChoice {
 public:
  explicit TaggedChoice(Source& src) : src_(src) {}

  bool begin(std::string_view expected, std::string_view tag_key, std::span<const std::string_view> tags,
             std::size_t& which);
  bool finish_unit();
  template <class V>
  bool read_members(V& out, const Record<V>& rec) {
    if (direct_) {
      out = V{};
      if (read_record_members(src_, out, rec, tag_key_)) return true;
      if (!read_again()) return false;
    }
    if (array_form_) {
      out = V{};
      const Source::Mark start = src_.mark();
      return read_record_elements(src_, out, rec) || src_.refail_in_tagged(start);
    }
    struct Target {
      V* out;
      const Record<V>* rec;
    } target{&out, &rec};
    return read_collected(
        [](Source& members, void* t) {
          auto* to = static_cast<Target*>(t);
          return read_record(members, *to->out, *to->rec);
        },
        &target);
  }

 private:
  bool begin_direct(std::size_t& which);
  bool begin_collected(std::size_t& which);
  bool read_tag(std::size_t& which);
  // Reads the collected members with `read`; a failure is placed as the value's.
  bool read_collected(bool (*read)(Source&, void*), void* target);
  // Back to where the value began, to read it the collecting way.
  bool read_again();

  Source& src_;
  std::string_view expected_;
  std::string_view tag_key_;
  std::span<const std::string_view> tags_;
  // The text reader's members are read as they come when the tag stands first;
  // any failure reads the value again the collecting way, which words and places
  // every message.
  bool direct_ = false;
  Source::Mark start_;
  bool array_form_ = false;
  Value collected_;
};

// A tagged choice in its object form: the tag first, then the chosen variant's
// members, if it has any.
inline void write_tagged(Writer& w, std::string_view tag_key, std::string_view tag) {
  w.begin_object();
  w.key(tag_key);
  w.string(tag);
  w.end_object();
}
template <class V>
void write_tagged(Writer& w, std::string_view tag_key, std::string_view tag, const V& value,
                  const Record<V>& rec) {
  w.begin_object();
  w.key(tag_key);
  w.string(tag);
  write_record_members(w, value, rec);
  w.end_object();
}

// ---- values of the standard library ----

bool json_read(Source& src, bool& out);
bool json_read(Source& src, std::string& out);
bool json_read(Source& src, std::uint8_t& out);
bool json_read(Source& src, std::uint32_t& out);
bool json_read(Source& src, std::uint64_t& out);
bool json_read(Source& src, Value& out);

void json_write(Writer& w, bool v);
void json_write(Writer& w, std::string_view v);
void json_write(Writer& w, const std::string& v);
void json_write(Writer& w, const char* v);
void json_write(Writer& w, const Value& v);
template <std::integral I>
requires(!std::same_as<I, bool>) void json_write(Writer& w, I v) { w.number(v); }

template <class T>
bool json_read(Source& src, std::optional<T>& out) {
  bool was_null = false;
  if (!src.take_null(was_null)) return false;
  if (was_null) {
    out.reset();
    return true;
  }
  T value{};
  if (!json_read(src, value)) return false;
  out = std::move(value);
  return true;
}

template <class T>
bool json_read(Source& src, std::vector<T>& out) {
  out.clear();
  if (!src.begin_array("a sequence")) return false;
  for (;;) {
    bool more = false;
    if (!src.next_element(more)) return false;
    if (!more) return true;
    if constexpr (std::is_same_v<T, bool>) {
      bool item = false;  // std::vector<bool> holds no bool to read into
      if (!json_read(src, item)) return false;
      out.push_back(item);
    } else {
      // Read in place, so that a record is not built twice and moved. Most lists
      // are short: the first element makes room for four.
      if (out.empty()) out.reserve(4);
      out.emplace_back();
      if (!json_read(src, out.back())) {
        out.pop_back();
        return false;
      }
    }
  }
}

template <class T>
void json_write(Writer& w, const std::optional<T>& v) {
  if (v) {
    json_write(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void json_write(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const T& item : v) json_write(w, item);
  w.end_array();
}

// ---- whole documents ----

namespace detail {
template <class T>
bool read_into(Source& src, void* out) {
  return json_read(src, *static_cast<T*>(out));
}
// `read` over a text reader of `text`, then only white space may follow.
Result<void> read_text(std::string_view text, bool (*read)(Source&, void*), void* out);
// `read` over a reader of an already parsed value.
Result<void> read_value(const Value& value, bool (*read)(Source&, void*), void* out);
}  // namespace detail

template <class T>
Result<T> from_text(std::string_view text) {
  T out{};
  if (auto read = detail::read_text(text, &detail::read_into<T>, &out); !read)
    return std::unexpected(std::move(read.error()));
  return out;
}

template <class T>
Result<T> from_value(const Value& value) {
  T out{};
  if (auto read = detail::read_value(value, &detail::read_into<T>, &out); !read)
    return std::unexpected(std::move(read.error()));
  return out;
}

template <class T>
Result<std::string> to_text(const T& value, Layout layout = Layout::Compact) {
  Writer w(layout);
  json_write(w, value);
  return w.finish();
}

template <class T>
Result<Value> to_value(const T& value) {
  auto text = to_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse(*text);
}

}  // namespace json
