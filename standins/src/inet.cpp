/*
 * Parses and prints IPv4 addresses, checks netmasks, normalises IPv4 or IPv6 text, and validates
 * interface names. IPv4 text must be a strict dotted quad, while IPv6 goes through inet_pton and
 * inet_ntop.
 */
#include "inet.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

namespace standins {

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint32_t address = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    const size_t begin = i;
    unsigned value = 0;
    // At most four digits are read per part, so a long run fails the three-digit check below
    // instead of overflowing value.
    while (i < text.size() && i - begin < 4 && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const size_t digits = i - begin;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
    address = (address << 8) | value;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  // Text after the fourth part fails, as in "1.2.3.4.5".
  if (i != text.size()) return std::nullopt;
  return address;
}

std::string ipv4_text(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                     address & 0xff);
}

std::optional<int> mask_prefix(std::uint32_t mask) {
  // A zero mask is refused.
  if (mask == 0) return std::nullopt;
  const std::uint32_t inverted = ~mask;
  // The host part must be all ones from the bottom: inverted + 1 is then a power of two.
  if ((inverted & (inverted + 1)) != 0) return std::nullopt;
  int prefix = 0;
  for (std::uint32_t bit = 0x80000000u; bit != 0 && (mask & bit) != 0; bit >>= 1) ++prefix;
  return prefix;
}

std::optional<std::string> canonical_ip(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    const auto v4 = parse_ipv4(text);
    if (!v4) return std::nullopt;
    return ipv4_text(*v4);
  }
  // Text longer than any IPv6 address can print is refused before it is copied.
  if (text.size() > INET6_ADDRSTRLEN - 1) return std::nullopt;
  const std::string copy(text);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return std::nullopt;
  std::array<char, INET6_ADDRSTRLEN> buffer{};
  if (::inet_ntop(AF_INET6, &v6, buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  return std::string(buffer.data());
}

bool is_valid_ifname(std::string_view name) {
  // Names are at most 15 bytes long, and "." and ".." are refused.
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // The kernel's isspace() reads bytes as Latin-1, where 0xA0 is a blank too.
    return byte == '\0' || byte == '/' || byte == ':' || byte == ' ' || (byte >= '\t' && byte <= '\r') ||
           byte == 0xA0;
  });
}

}  // namespace standins
