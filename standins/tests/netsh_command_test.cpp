/*
 * Checks parse_netsh, which turns a netsh argument vector into one variant alternative per
 * accepted command form or into a Spanish error message. The accepted forms are a DHCP or static
 * address, DHCP or static DNS, an added DNS server and the wlan interface listing. The first test
 * walks each accepted form and reads the typed fields back. The second feeds near misses and
 * checks the exact message. An unknown form quotes the whole joined command, while a known form
 * with one bad value quotes only that value.
 */
#include "netsh_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inet.hpp"

namespace standins {
namespace {

using Args = std::vector<std::string>;

TEST(NetshCommand, ReadsEveryInvocationOfThePlanAndTheWatcher) {
  auto dhcp = parse_netsh(Args{"interface", "ipv4", "set", "address", "eth0", "dhcp"});
  ASSERT_TRUE(dhcp) << dhcp.error();
  EXPECT_EQ(std::get<SetAddressDhcp>(*dhcp).adapter, "eth0");

  auto with_gateway = parse_netsh(Args{"interface", "ipv4", "set", "address", "lan0", "static",
                                       "192.168.1.10", "255.255.255.0", "192.168.1.1"});
  ASSERT_TRUE(with_gateway) << with_gateway.error();
  const auto& st = std::get<SetAddressStatic>(*with_gateway);
  EXPECT_EQ(st.adapter, "lan0");
  EXPECT_EQ(ipv4_text(st.address), "192.168.1.10");
  EXPECT_EQ(st.prefix, 24);
  ASSERT_TRUE(st.gateway);
  EXPECT_EQ(ipv4_text(*st.gateway), "192.168.1.1");

  auto without_gateway = parse_netsh(
      Args{"interface", "ipv4", "set", "address", "lan0", "static", "10.0.0.5", "255.255.255.252", "none"});
  ASSERT_TRUE(without_gateway) << without_gateway.error();
  EXPECT_EQ(std::get<SetAddressStatic>(*without_gateway).prefix, 30);
  EXPECT_FALSE(std::get<SetAddressStatic>(*without_gateway).gateway);

  // An adapter name outside ASCII is accepted and kept byte for byte.
  auto dns_dhcp = parse_netsh(Args{"interface", "ipv4", "set", "dnsservers", "Ñu", "source=dhcp"});
  ASSERT_TRUE(dns_dhcp) << dns_dhcp.error();
  EXPECT_EQ(std::get<SetDnsDhcp>(*dns_dhcp).adapter, "Ñu");

  // A static DNS server is accepted only with register=primary and validate=no, as the refusal
  // cases below show.
  auto dns_static = parse_netsh(Args{"interface", "ipv4", "set", "dnsservers", "eth0", "source=static",
                                     "address=1.1.1.1", "register=primary", "validate=no"});
  ASSERT_TRUE(dns_static) << dns_static.error();
  EXPECT_EQ(std::get<SetDnsStatic>(*dns_static).server, "1.1.1.1");

  // The IPv6 server comes back in compressed form: the four zero groups fold into ::, so the
  // stored text differs from the argument.
  auto add = parse_netsh(Args{"interface", "ipv4", "add", "dnsservers", "eth0",
                              "address=2606:4700:4700:0:0:0:0:1111", "index=3", "validate=no"});
  ASSERT_TRUE(add) << add.error();
  EXPECT_EQ(std::get<AddDns>(*add).server, "2606:4700:4700::1111");
  EXPECT_EQ(std::get<AddDns>(*add).index, 3u);

  auto wlan = parse_netsh(Args{"wlan", "show", "interfaces"});
  ASSERT_TRUE(wlan) << wlan.error();
  EXPECT_TRUE(std::holds_alternative<ShowWlan>(*wlan));
  // A command that names no adapter reports an empty adapter name.
  EXPECT_EQ(command_adapter(*wlan), "");
}

TEST(NetshCommand, RefusesEverythingElseWithItsMessage) {
  struct Case {
    Args args;
    const char* message;
  };
  // These cases are unknown forms and quote the full command joined by spaces: a wrong word count,
  // ipv6, upper-case keywords, or a missing gateway. An empty vector leaves nothing after the
  // colon. Bad adapter names are quoted, with control bytes shown as \x escapes, so a line feed
  // prints as \x0a. Leading zeros are refused in addresses and indexes. A mask must be contiguous
  // one bits and not all zero. A % scope suffix makes an IPv6 server invalid.
  const std::vector<Case> cases{
      {{}, "Orden no admitida: "},
      {{"wlan", "show", "interfaces", "extra"}, "Orden no admitida: wlan show interfaces extra"},
      {{"interface", "ipv6", "set", "address", "eth0", "dhcp"},
       "Orden no admitida: interface ipv6 set address eth0 dhcp"},
      {{"interface", "ipv4", "set", "address", "eth0", "DHCP"},
       "Orden no admitida: interface ipv4 set address eth0 DHCP"},
      {{"interface", "ipv4", "set", "address", "eth0", "dhcp", "x"},
       "Orden no admitida: interface ipv4 set address eth0 dhcp x"},
      {{"interface", "ipv4", "set", "address", "eth0", "static", "10.0.0.1", "255.0.0.0"},
       "Orden no admitida: interface ipv4 set address eth0 static 10.0.0.1 255.0.0.0"},
      {{"interface", "ipv4", "set", "address", "eth\n0", "dhcp"},
       "Nombre de interfaz no válido: \"eth\\x0a0\""},
      {{"interface", "ipv4", "set", "address", "eth0:1", "dhcp"}, "Nombre de interfaz no válido: \"eth0:1\""},
      {{"interface", "ipv4", "set", "address", "Ethernet 2", "dhcp"},
       "Nombre de interfaz no válido: \"Ethernet 2\""},
      {{"interface", "ipv4", "set", "address", "../etc", "dhcp"}, "Nombre de interfaz no válido: \"../etc\""},
      {{"interface", "ipv4", "set", "address", "eth0", "static", "10.0.0.01", "255.0.0.0", "none"},
       "Dirección IPv4 no válida: 10.0.0.01"},
      {{"interface", "ipv4", "set", "address", "eth0", "static", "10.0.0.1", "255.0.255.0", "none"},
       "Máscara de subred no válida: 255.0.255.0"},
      {{"interface", "ipv4", "set", "address", "eth0", "static", "10.0.0.1", "0.0.0.0", "none"},
       "Máscara de subred no válida: 0.0.0.0"},
      {{"interface", "ipv4", "set", "address", "eth0", "static", "10.0.0.1", "255.0.0.0", "-1"},
       "Puerta de enlace no válida: -1"},
      {{"interface", "ipv4", "set", "dnsservers", "eth0", "source=static", "address=1.1.1.1", "register=none",
        "validate=no"},
       "Orden no admitida: interface ipv4 set dnsservers eth0 source=static address=1.1.1.1 register=none "
       "validate=no"},
      {{"interface", "ipv4", "set", "dnsservers", "eth0", "source=static", "server=1.1.1.1",
        "register=primary", "validate=no"},
       "Orden no admitida: interface ipv4 set dnsservers eth0 source=static server=1.1.1.1 register=primary "
       "validate=no"},
      {{"interface", "ipv4", "set", "dnsservers", "eth0", "source=static", "address=1.1.1.1;rm",
        "register=primary", "validate=no"},
       "Servidor DNS no válido: 1.1.1.1;rm"},
      {{"interface", "ipv4", "add", "dnsservers", "eth0", "address=fe80::1%eth0", "index=2", "validate=no"},
       "Servidor DNS no válido: fe80::1%eth0"},
      {{"interface", "ipv4", "add", "dnsservers", "eth0", "address=8.8.8.8", "index=0", "validate=no"},
       "Índice no válido: 0"},
      {{"interface", "ipv4", "add", "dnsservers", "eth0", "address=8.8.8.8", "index=02", "validate=no"},
       "Índice no válido: 02"},
      {{"interface", "ipv4", "add", "dnsservers", "eth0", "address=8.8.8.8", "index=2", "validate=yes"},
       "Orden no admitida: interface ipv4 add dnsservers eth0 address=8.8.8.8 index=2 validate=yes"},
  };
  for (const auto& c : cases) {
    const auto result = parse_netsh(c.args);
    // The expected message is streamed only to label a failing case; the assertion stops the loop
    // before error() would be read on a success.
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error(), c.message);
  }
}

}  // namespace
}  // namespace standins
