// The text reader's structure: containers opened, stepped through and closed,
// the typed reads on top of the tokens, whole values parsed or skipped, and where
// an error in a tagged choice is placed.
#include "text_source.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "messages.hpp"

namespace json {

namespace {

// Deeper documents are refused rather than risk the stack.
constexpr std::size_t kMaxDepth = 128;

// What may follow a member or element of the container that `close` closes.
std::string_view comma_or(char close) { return close == ']' ? "expected `,` or `]`" : "expected `,` or `}`"; }

// Where `key` already stands in `members` (which hold each key once), or
// members.size(). Wide objects are searched through `index`, built on first
// need, so that parsing one stays linear in its size.
std::size_t find_member(const Value::Object& members, std::unordered_map<std::string, std::size_t>& index,
                        const std::string& key) {
  constexpr std::size_t kIndexFrom = 16;
  if (members.size() < kIndexFrom) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first == key) return i;
    }
    return members.size();
  }
  if (index.empty()) {
    for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
  }
  auto it = index.find(key);
  return it == index.end() ? members.size() : it->second;
}

}  // namespace

TextSource::TextSource(std::string_view text) : text_(text) {}

bool TextSource::fail_duplicate(std::string_view key) {
  return fail_at(fmt::format("duplicate field `{}`", key), colon_pos_);
}

Source::Mark TextSource::mark() {
  trailing_failure_ = false;
  return {pos_, open_.size()};
}

void TextSource::rewind(const Mark& mark) {
  pos_ = mark.pos;
  open_.resize(mark.depth);
  error_.clear();
  trailing_failure_ = false;
}

bool TextSource::fail_in_tagged(std::string_view message) {
  std::string text(message);
  // The holder: closed when it ends here; an array goes past its comma.
  if (!open_.empty()) {
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == open_.back().close) {
      ++pos_;
    } else if (pos_ < text_.size() && open_.back().close == ']' && text_[pos_] == ',') {
      ++pos_;
      skip_ws();
    }
  }
  return fail_at(text, pos_);
}

bool TextSource::refail_in_tagged(const Mark& mark) {
  // An array longer than its record keeps its own place.
  if (trailing_failure_) return false;
  std::string message = raw_error_;
  pos_ = mark.pos;
  open_.resize(mark.depth);
  for (bool more = true;;) {
    if (!next_element(more)) return false;
    if (!more) break;
    if (!skip()) return false;
  }
  return fail_in_tagged(message);
}

bool TextSource::peek(Value::Kind& kind) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  switch (c) {
    case 'n':
      kind = Value::Kind::Null;
      return true;
    case 't':
    case 'f':
      kind = Value::Kind::Bool;
      return true;
    case '"':
      kind = Value::Kind::String;
      return true;
    case '[':
      kind = Value::Kind::Array;
      return true;
    case '{':
      kind = Value::Kind::Object;
      return true;
    default:
      if (c == '-' || is_digit(c)) {
        kind = Value::Kind::Number;
        return true;
      }
      return fail_peek("expected value");
  }
}

bool TextSource::take_null(bool& was_null) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  was_null = c == 'n';
  return !was_null || parse_literal("null");
}

bool TextSource::read_bool(bool& out, std::string_view expected) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  if (c == 't' || c == 'f') {
    out = c == 't';
    return parse_literal(out ? "true" : "false");
  }
  return fail_type(expected);
}

bool TextSource::read_string_view(std::string_view& out, std::string_view expected) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  if (c != '"') return fail_type(expected);
  return parse_string(out);
}

bool TextSource::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  if (c != '-' && !is_digit(c)) return fail_type(expected);
  Number n;
  if (!parse_number(n)) return false;
  if (n.type == Number::Float) return fail(type_message(n.describe(), expected));
  if (n.type == Number::Signed || n.u > max)
    return fail(fmt::format("invalid value: {}, expected {}", n.describe(), expected));
  out = n.u;
  return true;
}

bool TextSource::fail_type(std::string_view expected) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  switch (c) {
    case 'n':
      if (!parse_literal("null")) return false;
      return fail(type_message("null", expected));
    case 't':
    case 'f':
      if (!parse_literal(c == 't' ? "true" : "false")) return false;
      return fail(type_message(c == 't' ? "boolean `true`" : "boolean `false`", expected));
    case '"': {
      std::string_view view;
      if (!parse_string(view)) return false;
      return fail(type_message("string " + debug_quote(view), expected));
    }
    case '[':
      return fail(type_message("sequence", expected));
    case '{':
      return fail(type_message("map", expected));
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!parse_number(n)) return false;
        return fail(type_message(n.describe(), expected));
      }
      return fail_peek("expected value");
  }
}

bool TextSource::begin(Shape& shape, std::string_view expected) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  if (c != '{' && c != '[') return fail_type(expected);
  if (open_.size() >= kMaxDepth) return fail_peek("recursion limit exceeded");
  ++pos_;
  shape = c == '{' ? Shape::Object : Shape::Array;
  open_.push_back({c == '{' ? '}' : ']', true});
  return true;
}

// Inside a container: white space, then something other than the end of the text.
inline bool TextSource::skip_ws_inside(char close) {
  skip_ws();
  if (pos_ < text_.size()) return true;
  return fail_peek(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
}

// Steps over the comma at `pos_`; the closing character may not follow it.
inline bool TextSource::past_comma(char close) {
  ++pos_;
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == close) return fail_peek("trailing comma");
  return true;
}

// After an element: either a comma (more) or the closing character.
inline bool TextSource::close_or_comma(char close, bool& more) {
  if (!skip_ws_inside(close)) return false;
  more = text_[pos_] != close;
  if (!more) {
    ++pos_;
    return true;
  }
  if (text_[pos_] != ',') return fail_peek(comma_or(close));
  return past_comma(close);
}

// A member's key, decoded into `*key` or only stepped over, then its colon. Every
// caller has stepped over the white space before it.
template <bool kDecode>
inline bool TextSource::key_and_colon(std::string_view* key) {
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
  if (text_[pos_] != '"') return fail_peek("key must be a string");
  if constexpr (kDecode) {
    if (!parse_string(*key)) return false;
  } else {
    if (!skip_string()) return false;
  }
  skip_ws();
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing an object");
  if (text_[pos_] != ':') return fail_peek("expected `:`");
  colon_pos_ = pos_++;
  return true;
}

// Before a member or element of the innermost open container: its closing
// character closes it (not more); after the first, a comma comes first; a member
// then has its key and colon. It runs before every member and element the typed
// reader takes.
bool TextSource::next(bool& more, std::string_view* key) {
  const char close = key ? '}' : ']';
  if (!skip_ws_inside(close)) return false;
  if (text_[pos_] == close) {
    ++pos_;
    open_.pop_back();
    more = false;
    return true;
  }
  if (open_.back().first) {
    open_.back().first = false;
  } else if (text_[pos_] != ',') {
    return fail_peek(comma_or(close));
  } else if (!past_comma(close)) {
    return false;
  }
  more = true;
  return !key || key_and_colon<true>(key);
}

// Past the opening character of a container `depth` levels down; `empty` when
// its closing character follows at once (and is taken).
inline bool TextSource::open_container(std::size_t depth, char close, bool& empty) {
  if (depth >= kMaxDepth) return fail_peek("recursion limit exceeded");
  ++pos_;
  if (!skip_ws_inside(close)) return false;
  empty = text_[pos_] == close;
  if (empty) ++pos_;
  return true;
}

bool TextSource::end_array() {
  if (!skip_ws_inside(']')) return false;
  if (text_[pos_] == ']') {
    ++pos_;
    open_.pop_back();
    return true;
  }
  if (text_[pos_] == ',' && !past_comma(']')) return false;
  trailing_failure_ = true;
  return fail_peek("trailing characters");
}

bool TextSource::read_any(Value& out) { return parse_value_at(out, false, open_.size()); }

bool TextSource::parse_value(Value& out, bool dedupe) { return parse_value_at(out, dedupe, open_.size()); }

bool TextSource::skip() { return skip_at(open_.size()); }

bool TextSource::parse_value_at(Value& out, bool dedupe, std::size_t depth) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  switch (c) {
    case 'n':
      out = Value();
      return parse_literal("null");
    case 't':
      out = Value(true);
      return parse_literal("true");
    case 'f':
      out = Value(false);
      return parse_literal("false");
    case '"': {
      std::string_view view;
      if (!parse_string(view)) return false;
      out = Value(view);
      return true;
    }
    case '[': {
      Value::Array items;
      bool empty = false;
      if (!open_container(depth, ']', empty)) return false;
      for (bool more = !empty; more;) {
        items.emplace_back();
        if (!parse_value_at(items.back(), dedupe, depth + 1)) return false;
        if (!close_or_comma(']', more)) return false;
      }
      out = Value(std::move(items));
      return true;
    }
    case '{': {
      Value::Object members;
      std::unordered_map<std::string, std::size_t> index;
      bool empty = false;
      if (!open_container(depth, '}', empty)) return false;
      for (bool more = !empty; more;) {
        std::string_view key_view;
        if (!key_and_colon<true>(&key_view)) return false;
        std::string key(key_view);
        Value value;
        if (!parse_value_at(value, dedupe, depth + 1)) return false;
        // A repeated key: the later value wins, in the first one's place.
        std::size_t same = dedupe ? find_member(members, index, key) : members.size();
        if (same < members.size()) {
          members[same].second = std::move(value);
        } else {
          if (!index.empty()) index.emplace(key, members.size());
          members.emplace_back(std::move(key), std::move(value));
        }
        if (!close_or_comma('}', more)) return false;
      }
      out = Value(std::move(members));
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!parse_number(n)) return false;
        out = n.value();
        return true;
      }
      return fail_peek("expected value");
  }
}

bool TextSource::skip_at(std::size_t depth) {
  char c = 0;
  if (!skip_ws_expect_value(c)) return false;
  switch (c) {
    case 'n':
      return parse_literal("null");
    case 't':
      return parse_literal("true");
    case 'f':
      return parse_literal("false");
    case '"':
      return skip_string();
    case '[': {
      bool empty = false;
      if (!open_container(depth, ']', empty)) return false;
      for (bool more = !empty; more;) {
        if (!skip_at(depth + 1)) return false;
        if (!close_or_comma(']', more)) return false;
      }
      return true;
    }
    case '{': {
      bool empty = false;
      if (!open_container(depth, '}', empty)) return false;
      for (bool more = !empty; more;) {
        if (!key_and_colon<false>(nullptr)) return false;
        if (!skip_at(depth + 1)) return false;
        if (!close_or_comma('}', more)) return false;
      }
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        return parse_number(n);
      }
      return fail_peek("expected value");
  }
}

}  // namespace json
