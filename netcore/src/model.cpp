/*
 * Parses and formats the model's value types: UUIDs in four textual forms, IPv4 and IPv6
 * addresses, and RFC 3339 date-times, with conversion between date-times and system time. Parsers
 * that explain failure return std::expected with a reason; the address parsers return
 * std::optional. Formatters write canonical text that the parsers accept again. One hex-digit
 * table serves both UUIDs and IPv6 groups. The braced and URN UUID forms check and strip their
 * wrapper, then hand the inner 36 characters to the hyphenated parser with an offset, so positions
 * in error messages count from the start of the whole text.
 */
#include "netcore/model.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace netcore {

namespace {

// Each byte's value as a hex digit, or -1. Looked up rather than tested by range:
// the digits of a UUID are random, and a branch per range mispredicts on them.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> value{};
  for (int c = 0; c < 256; ++c) {
    // For example, '7' maps to 7, both 'c' and 'C' map to 12, and 'g' maps to -1.
    value[c] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
               : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
               : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
                                      : std::int8_t{-1};
  }
  return value;
}();

// The cast through unsigned char keeps bytes above 0x7f inside the table's 0 to 255 range when
// plain char is signed.
int hex_value(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// The characters that start at bytes `from` to `to` - 1, each whole, so that a
// reason names "é" rather than half of it; ill-formed bytes become U+FFFD.
std::string whole_chars(std::string_view text, std::size_t from, std::size_t to) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(from);
  std::string out;
  // U8_NEXT_OR_FFFD moves `i` past one whole character even if that character runs beyond `to`. A
  // two-byte "é" that starts at `from` is therefore copied whole. An ill-formed byte comes out as
  // the three bytes of U+FFFD.
  while (i < length && static_cast<std::size_t>(i) < to) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(s, i, length, c);
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t n = 0;
    // The buffer holds U8_MAX_LENGTH bytes, the most any code point encodes to, so the unchecked
    // append cannot overrun it.
    U8_APPEND_UNSAFE(buffer, n, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

// Where the last character of `text` starts.
std::size_t last_char_start(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(text.size());
  // U8_BACK_1 steps back from the end to the lead byte of the last character. If the text ends in
  // a two-byte character, the result is size - 2. The only caller passes 38-character text, so the
  // text is never empty.
  U8_BACK_1(s, 0, i);
  return static_cast<std::size_t>(i);
}

std::unexpected<std::string> uuid_error(std::string reason) {
  return std::unexpected("UUID parsing failed: " + std::move(reason));
}

// The 36-character form; `offset` is where it starts in the whole text, for messages.
std::expected<Uuid, std::string> parse_hyphenated(std::string_view text, std::size_t offset) {
  // Characters are checked before groups are counted, so a stray character is reported first. Its
  // 1-based position is counted in the whole text: with offset 1 for the braced form, inner index
  // 0 is reported as position 2.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' && hex_value(text[i]) < 0)
      return uuid_error(fmt::format("invalid character: expected [0-9a-fA-F-], found `{}` at {}",
                                    whole_chars(text, i, i + 1), offset + i + 1));
  }
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t count = 1;
  // The group count is the hyphen count plus one, so "a-b" gives 2.
  for (char c : text) count += c == '-';
  if (count != 5) return uuid_error(fmt::format("invalid group count: expected 5, found {}", count));
  Uuid out;
  std::size_t pos = 0;
  std::size_t byte = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    std::size_t end = text.find('-', pos);
    if (end == std::string_view::npos) end = text.size();
    // Every character is already known to be a hex digit or a hyphen, and there are exactly five
    // groups. Once each group has its expected length, the text holds exactly 32 digits, so `byte`
    // never passes 16. The last group runs to the end of the text.
    if (end - pos != kGroups[g])
      return uuid_error(
          fmt::format("invalid group length in group {}: expected {}, found {}", g, kGroups[g], end - pos));
    // Group lengths are all even, so text[i + 1] is always still inside the group.
    for (std::size_t i = pos; i < end; i += 2)
      out.bytes[byte++] = static_cast<std::uint8_t>(hex_value(text[i]) << 4 | hex_value(text[i + 1]));
    pos = end + 1;
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32: {
      Uuid out;
      for (std::size_t i = 0; i < 32; ++i) {
        // All 32 characters are validated before any are decoded, so the reported position is that
        // of the first bad character.
        if (hex_value(text[i]) < 0)
          return uuid_error(fmt::format("invalid character: expected [0-9a-fA-F], found `{}` at {}",
                                        whole_chars(text, i, i + 1), i + 1));
      }
      for (std::size_t i = 0; i < 16; ++i)
        out.bytes[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
      return out;
    }
    case 36: {
      // The form that we write, decoded at once; anything else takes the way that
      // finds the fault.
      Uuid out;
      std::size_t byte = 0;
      // The fast path expects hyphens at positions 8, 13, 18 and 23. When one is found, `i` skips
      // it before the pair is read: at 8 it moves to 9, then reads 9 and 10. The groups yield
      // 4+2+2+2+6 = 16 bytes. Any mismatch breaks out of the loop early.
      for (std::size_t i = 0; i < 36 && byte < 16; i += 2) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
          if (text[i] != '-') break;
          ++i;
        }
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) break;
        out.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
      }
      // Only a text that matched the fast path in full reaches 16 bytes. Any other text is parsed
      // again by parse_hyphenated so that the error message names the fault.
      if (byte == 16) return out;
      return parse_hyphenated(text, 0);
    }
    case 38:
      if (text.front() != '{')
        return uuid_error(
            fmt::format("invalid character: expected `{{`, found `{}` at 1", whole_chars(text, 0, 1)));
      // The closing character may be multi-byte. last_char_start finds where it begins, so it is
      // quoted whole and given its 1-based position.
      if (text.back() != '}') {
        std::size_t last = last_char_start(text);
        return uuid_error(fmt::format("invalid character: expected `}}`, found `{}` at {}",
                                      whole_chars(text, last, text.size()), last + 1));
      }
      return parse_hyphenated(text.substr(1, 36), 1);
    case 45:
      // A 45-character text minus the 9-character prefix leaves exactly the 36 characters that
      // parse_hyphenated expects.
      if (!iequals_ascii(text.substr(0, 9), "urn:uuid:"))
        return uuid_error(
            fmt::format("invalid prefix: expected `urn:uuid:`, found `{}`", whole_chars(text, 0, 9)));
      return parse_hyphenated(text.substr(9), 9);
    default:
      // Every length other than these four is refused before any character is examined.
      return uuid_error(
          fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size()));
  }
}

Uuid Uuid::new_v4() {
  // Idempotent and thread-safe; the random source needs it once per process.
  if (sodium_init() < 0) std::abort();
  Uuid out;
  randombytes_buf(out.bytes.data(), out.bytes.size());
  // The version nibble is forced to 4 and the top two bits of byte 8 to 10. A random 0xff becomes
  // 0x4f in byte 6 and 0xbf in byte 8.
  out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0f) | 0x40);
  out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3f) | 0x80);
  return out;
}

// Writes lowercase digits in 8-4-4-4-12 groups, which is exactly the layout the fast path in parse
// decodes.
std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

std::optional<Ipv4Addr> Ipv4Addr::parse(std::string_view text) {
  Ipv4Addr out;
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    unsigned value = 0;
    // Reading stops after a fourth digit, so a long run such as "99999999999" cannot overflow
    // `value`; it fails as four digits.
    while (pos < text.size() && pos - start < 4 && text[pos] >= '0' && text[pos] <= '9')
      value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    std::size_t digits = pos - start;
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    if (digits > 1 && text[start] == '0') return std::nullopt;
    out.octets[i] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::string Ipv4Addr::to_string() const {
  return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

namespace {

// Colon-separated groups of one to four hex digits, the last of which may be a
// dotted IPv4 address when `allow_v4`; empty text gives no groups.
// Eight at the most: no address has more, so more fails as soon as it shows.
struct Groups {
  std::array<std::uint16_t, 8> values{};
  std::size_t count = 0;

  // Returns false instead of storing a ninth group. The caller then fails the whole parse.
  bool push_back(std::uint16_t v) {
    if (count == values.size()) return false;
    values[count++] = v;
    return true;
  }
  std::size_t size() const { return count; }
  std::uint16_t operator[](std::size_t i) const { return values[i]; }
};

bool parse_groups(std::string_view text, bool allow_v4, Groups& out) {
  // Empty text is allowed so that either side of "::" may be empty, as in "::1" or "fe80::".
  if (text.empty()) return true;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find(':', pos);
    std::string_view group = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (end == std::string_view::npos && allow_v4 && group.find('.') != std::string_view::npos) {
      auto v4 = Ipv4Addr::parse(group);
      if (!v4) return false;
      return out.push_back(static_cast<std::uint16_t>(v4->octets[0] << 8 | v4->octets[1])) &&
             out.push_back(static_cast<std::uint16_t>(v4->octets[2] << 8 | v4->octets[3]));
    }
    // An empty group, from text such as "1::::2" or a trailing ':', fails here.
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (char c : group) {
      int h = hex_value(c);
      if (h < 0) return false;
      value = value << 4 | static_cast<unsigned>(h);
    }
    if (!out.push_back(static_cast<std::uint16_t>(value))) return false;
    if (end == std::string_view::npos) return true;
    pos = end + 1;
  }
}

}  // namespace

std::optional<Ipv6Addr> Ipv6Addr::parse(std::string_view text) {
  Groups head;
  Groups tail;
  // Without "::" the text must hold exactly eight groups. With "::", the head is placed from the
  // left and the tail is right-aligned. In "fe80::1", fe80 goes to group 0 and 1 goes to group 7,
  // and the groups between them stay zero.
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    std::string_view before = text.substr(0, gap);
    std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!parse_groups(before, false, head) || !parse_groups(after, true, tail)) return std::nullopt;
    // "::" stands for at least one zero group.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  Ipv6Addr out;
  auto put = [&](std::size_t index, std::uint16_t v) {
    // Each group is stored big-endian, high byte first.
    out.octets[2 * index] = static_cast<std::uint8_t>(v >> 8);
    out.octets[2 * index + 1] = static_cast<std::uint8_t>(v);
  };
  for (std::size_t i = 0; i < head.size(); ++i) put(i, head[i]);
  for (std::size_t i = 0; i < tail.size(); ++i) put(8 - tail.size() + i, tail[i]);
  return out;
}

std::string Ipv6Addr::to_string() const {
  bool mapped = true;
  // An IPv4-mapped address, ten zero bytes followed by ff ff, is written with its last four bytes
  // in dotted form.
  for (int i = 0; i < 10; ++i) mapped = mapped && octets[i] == 0;
  if (mapped && octets[10] == 0xff && octets[11] == 0xff)
    return fmt::format("::ffff:{}.{}.{}.{}", octets[12], octets[13], octets[14], octets[15]);

  // The longest run of two or more zero groups, the first of equally long ones.
  int best_start = -1;
  int best_len = 0;
  for (int i = 0; i < 8;) {
    if (segment(i) != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && segment(j) == 0) ++j;
    // The comparison is strictly greater, so when runs tie the first one wins. For 1:0:0:2:0:0:0:3
    // the run at group 4, of length 3, is the one chosen.
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The whole run is replaced by "::". No colon is added right after it, because the separator
      // test sees the trailing ':'. That gives "1:0:0:2::3", and "::" when every group is zero.
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", segment(i));
  }
  return out;
}

std::optional<IpAddr> parse_ip_addr(std::string_view text) {
  // Dotted text never yields eight IPv6 groups without "::", so trying IPv4 first decides the
  // family.
  if (auto v4 = Ipv4Addr::parse(text)) return IpAddr{*v4};
  if (auto v6 = Ipv6Addr::parse(text)) return IpAddr{*v6};
  return std::nullopt;
}

std::string to_string(const IpAddr& addr) {
  return std::visit([](const auto& a) { return a.to_string(); }, addr);
}

DateTime DateTime::now_utc() {
  return from_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

DateTime DateTime::from_utc(SysTime t) {
  using namespace std::chrono;
  // Split off the nanoseconds first: the midnight before the earliest SysTime lies
  // outside 64-bit nanoseconds.
  const auto count = t.time_since_epoch().count();
  auto whole = count / 1'000'000'000;
  // Division truncates toward zero, so a negative remainder is moved into range. A count of -1
  // becomes whole -1 and nanos 999999999, one nanosecond before the epoch.
  auto nanos = count % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --whole;
  }
  const sys_seconds instant{seconds{whole}};
  // Flooring to days keeps `secs` within 0 to 86399, also for instants before the epoch.
  const auto days = floor<std::chrono::days>(instant);
  const year_month_day ymd{days};
  const auto secs = (instant - days).count();
  DateTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<std::uint8_t>(secs / 3600);
  out.minute = static_cast<std::uint8_t>(secs / 60 % 60);
  out.second = static_cast<std::uint8_t>(secs % 60);
  out.nanosecond = static_cast<std::uint32_t>(nanos);
  // The result is always in UTC, so its offset is zero.
  out.offset_minutes = 0;
  return out;
}

std::optional<DateTime::SysTime> DateTime::to_utc() const {
  using namespace std::chrono;
  // In seconds first: 64-bit nanoseconds reach only from 1677 to 2262.
  const sys_seconds whole =
      sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} + hours{hour} +
      minutes{minute} + seconds{second} - minutes{offset_minutes};
  // The limit is one second short of the maximum, so adding up to 999999999 nanoseconds afterwards
  // cannot overflow.
  constexpr auto limit = duration_cast<seconds>(nanoseconds::max()) - seconds{1};
  if (whole.time_since_epoch() > limit || whole.time_since_epoch() < -limit) return std::nullopt;
  return SysTime{whole} + nanoseconds{nanosecond};
}

namespace {

// A forward-only reader over the text. Its peek does no bounds check, so every caller tests at_end
// first.
class DateCursor {
 public:
  explicit DateCursor(std::string_view text) : text_(text) {}

  // `n` decimal digits.
  std::expected<unsigned, std::string> digits(int n) {
    unsigned value = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= text_.size()) return std::unexpected("premature end of input");
      char c = text_[pos_];
      if (c < '0' || c > '9') return std::unexpected("input contains invalid characters");
      value = value * 10 + static_cast<unsigned>(c - '0');
      ++pos_;
    }
    return value;
  }
  std::expected<void, std::string> expect(char c) {
    if (pos_ >= text_.size()) return std::unexpected("premature end of input");
    if (text_[pos_] != c) return std::unexpected("input contains invalid characters");
    ++pos_;
    return {};
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<DateTime, std::string> DateTime::parse_rfc3339(std::string_view text) {
  DateCursor c(text);
  DateTime out;
  auto field = [&](int n, unsigned& value) -> std::expected<void, std::string> {
    auto v = c.digits(n);
    if (!v) return std::unexpected(v.error());
    value = *v;
    return {};
  };
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
#define NETCORE_TRY(expr) \
  if (auto r = (expr); !r) return std::unexpected(r.error())
  // Every field has a fixed width, so a year must have four digits and a month two.
  NETCORE_TRY(field(4, year));
  NETCORE_TRY(c.expect('-'));
  NETCORE_TRY(field(2, month));
  NETCORE_TRY(c.expect('-'));
  NETCORE_TRY(field(2, day));
  // Any single ASCII character separates date and time.
  if (c.at_end()) return std::unexpected("premature end of input");
  if (static_cast<unsigned char>(c.peek()) >= 0x80)
    return std::unexpected("input contains invalid characters");
  c.advance();
  NETCORE_TRY(field(2, hour));
  NETCORE_TRY(c.expect(':'));
  NETCORE_TRY(field(2, minute));
  NETCORE_TRY(c.expect(':'));
  NETCORE_TRY(field(2, second));
  std::uint32_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    c.advance();
    int count = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the ninth are read and dropped.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
      ++count;
      c.advance();
    }
    // A '.' must be followed by at least one digit.
    if (count == 0)
      return std::unexpected(c.at_end() ? "premature end of input" : "input contains invalid characters");
    // The digits read are scaled up to nanoseconds: ".5" reads 5 and becomes 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  if (c.at_end()) return std::unexpected("premature end of input");
  int offset = 0;
  if (c.peek() == 'Z' || c.peek() == 'z') {
    c.advance();
  } else if (c.peek() == '+' || c.peek() == '-') {
    int sign = c.peek() == '-' ? -1 : 1;
    c.advance();
    unsigned oh = 0, om = 0;
    NETCORE_TRY(field(2, oh));
    NETCORE_TRY(c.expect(':'));
    NETCORE_TRY(field(2, om));
    if (oh >= 24 || om >= 60) return std::unexpected("input is out of range");
    // For example, "-05:30" gives -330 minutes.
    offset = sign * static_cast<int>(oh * 60 + om);
  } else {
    return std::unexpected("input contains invalid characters");
  }
#undef NETCORE_TRY
  if (!c.at_end()) return std::unexpected("trailing input");
  // A leap second (60) is refused along with every other time that does not exist.
  std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                                  std::chrono::day{day}};
  // Ranges are checked only after the whole text is well-formed. A day that does not exist, or
  // month 13, therefore yields "input is out of range" rather than a syntax error.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::unexpected("input is out of range");
  out.year = static_cast<std::int32_t>(year);
  out.month = static_cast<std::uint8_t>(month);
  out.day = static_cast<std::uint8_t>(day);
  out.hour = static_cast<std::uint8_t>(hour);
  out.minute = static_cast<std::uint8_t>(minute);
  out.second = static_cast<std::uint8_t>(second);
  out.nanosecond = nanos;
  out.offset_minutes = static_cast<std::int16_t>(offset);
  return out;
}

std::expected<std::string, std::string> DateTime::format_rfc3339() const {
  // Four year digits cannot hold other years, so such values are refused instead of written.
  if (year < 0 || year > 9999)
    return std::unexpected(fmt::format("year {} cannot be written: outside 0 to 9999", year));
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour, minute, second);
  if (nanosecond != 0) {
    std::string frac = fmt::format("{:09}", nanosecond);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  // A zero offset is always written as 'Z', so a parsed "+00:00" comes back as "Z". An offset of
  // -330 is written as "-05:30".
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    int total = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    out += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', total / 60, total % 60);
  }
  return out;
}

ApplyRequest request_from_profile(const Profile& profile) {
  // Copies only the profile's adapter, IPv4 and DNS settings into the request.
  return ApplyRequest{profile.adapter, profile.ipv4, profile.dns};
}

}  // namespace netcore
