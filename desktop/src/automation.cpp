/*
 * Checks the inputs that gate page automation. read_switch trims and lower-cases an environment
 * value and sorts it into On, Off or Unrecognised. check_inspector_address splits at the last
 * colon, checks the port, and then parses the host with inet_pton as bracketed IPv6 or as IPv4
 * before testing for loopback.
 */
#include "automation.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <string>

namespace desktop::automation {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string out(text);
  // Only ASCII A–Z are lowered; every other byte is kept unchanged.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool valid_port(std::string_view port) {
  // The limit of five digits keeps stoi from overflowing. "0" and "65536" fail the range check,
  // while "00080" passes as 80.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const int value = std::stoi(std::string(port));
  return value >= 1 && value <= 65535;
}

}  // namespace

Switch read_switch(std::optional<std::string_view> value) {
  if (!value) return Switch::Off;
  const std::string word = lower_trimmed(*value);
  constexpr std::array<std::string_view, 4> yes{"1", "true", "yes", "on"};
  // A value that is blank or only spaces trims to "" and therefore reads as Off.
  constexpr std::array<std::string_view, 5> no{"", "0", "false", "no", "off"};
  if (std::find(yes.begin(), yes.end(), word) != yes.end()) return Switch::On;
  if (std::find(no.begin(), no.end(), word) != no.end()) return Switch::Off;
  return Switch::Unrecognised;
}

Result<void> check_inspector_address(std::string_view address) {
  // WebKit takes the port after the last colon and the host before it, so
  // only forms that split the same way are taken.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("no port");
  if (!valid_port(address.substr(colon + 1))) return fail("the port is not a number from 1 to 65535");
  const std::string_view host = address.substr(0, colon);
  // The size > 2 test sends "[]" to the IPv4 branch, where inet_pton fails.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &v6) != 1)
      return fail("not a numeric IPv6 address between the brackets");
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return fail("not a loopback address (127.0.0.0/8 or [::1])");
    return {};
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, std::string(host).c_str(), &v4) != 1)
    return fail("not a numeric IPv4 address or a bracketed IPv6 one");
  if ((ntohl(v4.s_addr) >> 24) != 127) return fail("not a loopback address (127.0.0.0/8 or [::1])");
  return {};
}

}  // namespace desktop::automation
