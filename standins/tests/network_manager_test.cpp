/*
 * Checks the helpers that read nmcli terse output and build property lists for an nmcli connection
 * change. parse_nm_state takes the leading number of a state line, and parse_nm_list splits an
 * escaped list into items. nm_address_properties and nm_dns_properties return flat name and value
 * pairs in a fixed order.
 */
#include "network_manager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inet.hpp"

namespace standins {
namespace {

using Texts = std::vector<std::string>;

TEST(NetworkManager, ReadsNmcliTerseValues) {
  EXPECT_EQ(parse_nm_state("100 (connected)\n"), 100);
  EXPECT_EQ(parse_nm_state("10 (unmanaged)"), 10);
  // Only the leading integer counts, so nested parentheses after it are ignored; a line that
  // starts with the parenthesis, or an empty one, gives no value.
  EXPECT_EQ(parse_nm_state("100 (connected (externally))"), 100);
  EXPECT_EQ(parse_nm_state("(connected)"), std::nullopt);
  EXPECT_EQ(parse_nm_state(""), std::nullopt);

  struct Case {
    const char* value;
    Texts items;
  };
  // Items are split on commas and the space after a comma is dropped. A backslash makes the next
  // character literal: an escaped colon gives a colon, an escaped comma stays inside its item, and
  // a doubled backslash gives one backslash.
  const std::vector<Case> cases{
      {"", {}},
      {"10.77.0.53,10.77.0.54", {"10.77.0.53", "10.77.0.54"}},
      {"10.1.1.1/24, 10.1.1.2/24", {"10.1.1.1/24", "10.1.1.2/24"}},
      {"2606\\:4700\\:\\:1111,2001\\:db8\\:\\:1", {"2606:4700::1111", "2001:db8::1"}},
      {"a\\,b,c\\\\d", {"a,b", "c\\d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_nm_list(c.value), c.items) << c.value;
}

TEST(NetworkManager, ProfilePropertiesOfEachCommand) {
  const auto address = parse_ipv4("10.77.0.10");
  const auto gateway = parse_ipv4("10.77.0.1");
  ASSERT_TRUE(address && gateway);
  // With an address, the method is manual and the pair prints as address/prefix. An absent gateway
  // or address is sent as an empty value so any old one is cleared, and no address at all means
  // method auto.
  EXPECT_EQ(nm_address_properties(std::pair(*address, 24), gateway),
            (Texts{"ipv4.method", "manual", "ipv4.addresses", "10.77.0.10/24", "ipv4.gateway", "10.77.0.1"}));
  EXPECT_EQ(nm_address_properties(std::pair(*address, 30), std::nullopt),
            (Texts{"ipv4.method", "manual", "ipv4.addresses", "10.77.0.10/30", "ipv4.gateway", ""}));
  EXPECT_EQ(nm_address_properties(std::nullopt, std::nullopt),
            (Texts{"ipv4.method", "auto", "ipv4.addresses", "", "ipv4.gateway", ""}));

  struct Case {
    const char* name;
    DnsSetting setting;
    bool ipv6_dns_now;
    Texts properties;
  };
  // ipv6.dns appears only when the list holds IPv6 servers or ipv6_dns_now is true; it then
  // carries the IPv6 part of the list, or is empty to clear it. ignore-auto-dns is yes for static
  // servers and no for DHCP.
  const std::vector<Case> cases{
      {"static, IPv4 only",
       {false, {"9.9.9.9", "1.1.1.1"}},
       false,
       {"ipv4.dns", "9.9.9.9,1.1.1.1", "ipv4.ignore-auto-dns", "yes"}},
      {"IPv6 servers go to the IPv6 list",
       {false, {"9.9.9.9", "2606:4700::1111"}},
       false,
       {"ipv4.dns", "9.9.9.9", "ipv4.ignore-auto-dns", "yes", "ipv6.dns", "2606:4700::1111"}},
      {"earlier IPv6 servers are cleared",
       {false, {"9.9.9.9"}},
       true,
       {"ipv4.dns", "9.9.9.9", "ipv4.ignore-auto-dns", "yes", "ipv6.dns", ""}},
      {"from DHCP", {true, {}}, false, {"ipv4.dns", "", "ipv4.ignore-auto-dns", "no"}},
      {"from DHCP, IPv6 servers cleared",
       {true, {}},
       true,
       {"ipv4.dns", "", "ipv4.ignore-auto-dns", "no", "ipv6.dns", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(nm_dns_properties(c.setting, c.ipv6_dns_now), c.properties) << c.name;
}

}  // namespace
}  // namespace standins
