// The texts inside the records: UUIDs, IPv4 and IPv6 addresses and RFC 3339 dates.
// What reads is written in its one form and reads back equal; the address readers
// accept exactly what the C library's inet_pton accepts. Also the lossy UTF-8
// decoding that program output and import files pass through.
#include <arpa/inet.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "netcore/exec.hpp"
#include "support.hpp"

namespace {

using namespace netcore;

void check_uuid(std::string_view text) {
  const auto uuid = Uuid::parse(text);
  if (!uuid) {
    fuzz::check(uuid.error().starts_with("UUID parsing failed: "), "a UUID error without its prefix",
                uuid.error());
    if (fuzz::is_utf8(text))
      fuzz::check(fuzz::is_utf8(uuid.error()), "a UUID error that is not UTF-8", uuid.error());
    return;
  }
  const std::string written = uuid->to_string();
  fuzz::check(written.size() == 36, "a UUID written in another length", written);
  for (char c : written)
    fuzz::check(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'),
                "a UUID written with another character", written);
  const auto back = Uuid::parse(written);
  fuzz::check(back && *back == *uuid, "a written UUID reads back different", written);
  // The same 32 digits as the text read, in lower case.
  std::string digits;
  for (char c : text.substr(text.size() == 45 ? 9 : 0))
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::tolower(c));
  std::string written_digits = written;
  std::erase(written_digits, '-');
  fuzz::check(digits == written_digits, "a UUID written with other digits", written);
}

void check_addresses(std::string_view text) {
  // inet_pton reads up to a NUL only.
  const bool oracle = text.find('\0') == std::string_view::npos;
  const std::string z(text);

  const auto v4 = Ipv4Addr::parse(text);
  if (oracle) {
    in_addr a{};
    const bool libc = inet_pton(AF_INET, z.c_str(), &a) == 1;
    fuzz::check(libc == v4.has_value(), "the IPv4 reader and inet_pton disagree", z);
    if (v4) fuzz::check(std::memcmp(&a, v4->octets.data(), 4) == 0, "the IPv4 reader reads other octets", z);
  }
  if (v4) {
    fuzz::check(v4->to_string() == text, "an IPv4 address has another written form", z);
    fuzz::check(Ipv4Addr::from_u32(v4->to_u32()) == *v4, "an IPv4 address changes through its number", z);
  }

  const auto v6 = Ipv6Addr::parse(text);
  if (oracle) {
    in6_addr a{};
    const bool libc = inet_pton(AF_INET6, z.c_str(), &a) == 1;
    fuzz::check(libc == v6.has_value(), "the IPv6 reader and inet_pton disagree", z);
    if (v6) fuzz::check(std::memcmp(&a, v6->octets.data(), 16) == 0, "the IPv6 reader reads other octets", z);
  }
  if (v6) {
    const std::string written = v6->to_string();
    const auto back = Ipv6Addr::parse(written);
    fuzz::check(back && *back == *v6, "a written IPv6 address reads back different", written);
    fuzz::check(back->to_string() == written, "an IPv6 address has two written forms", written);
    // inet_ntop writes the RFC 5952 form too, but for the old IPv4-compatible
    // addresses, which it writes with a dotted tail.
    char libc[INET6_ADDRSTRLEN] = {};
    in6_addr a{};
    std::memcpy(&a, v6->octets.data(), 16);
    inet_ntop(AF_INET6, &a, libc, sizeof libc);
    bool compatible = v6->octets[12] | v6->octets[13];
    for (int i = 0; i < 12; ++i) compatible = compatible && v6->octets[i] == 0;
    if (!compatible)
      fuzz::check(written == libc, "an IPv6 address written unlike inet_ntop", written + " " + libc);
  }

  const auto ip = parse_ip_addr(text);
  fuzz::check(ip.has_value() == (v4 || v6), "the IP reader is not the IPv4 reader, then the IPv6 one", z);
  if (ip) {
    fuzz::check(std::holds_alternative<Ipv4Addr>(*ip) == v4.has_value(), "an IP address of the wrong kind",
                z);
    const auto back = parse_ip_addr(to_string(*ip));
    fuzz::check(back && *back == *ip, "a written IP address reads back different", z);
  }
}

void check_date(std::string_view text) {
  const auto date = DateTime::parse_rfc3339(text);
  if (!date) {
    fuzz::check(!date.error().empty() && fuzz::is_utf8(date.error()), "a date error without a UTF-8 text",
                date.error());
    return;
  }
  const auto written = date->format_rfc3339();
  fuzz::check(written.has_value(), "a date read cannot be written", std::string(text));
  const auto back = DateTime::parse_rfc3339(*written);
  fuzz::check(back && *back == *date, "a written date reads back different", *written);
  // Through UTC and back, where the instant fits (and it fits for these centuries).
  const auto instant = date->to_utc();
  fuzz::check(instant.has_value() || date->year < 1700 || date->year > 2200, "a date without an instant",
              *written);
  if (instant) {
    const auto utc = DateTime::from_utc(*instant);
    fuzz::check(utc.offset_minutes == 0 && utc.to_utc() == instant, "a date moves through UTC", *written);
  }
}

void check_lossy_utf8(std::string_view text) {
  const std::string decoded = decode_lossy_utf8(text);
  fuzz::check(fuzz::is_utf8(decoded), "lossy decoding gives text that is not UTF-8", decoded);
  // Well-formed text passes unchanged, and only it.
  fuzz::check((decoded == text) == fuzz::is_utf8(text), "lossy decoding changes good text or keeps bad",
              decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_uuid(text);
  check_addresses(text);
  check_date(text);
  check_lossy_utf8(text);
  return 0;
}
