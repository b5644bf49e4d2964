/*
 * Tests how interface records become Adapters: the field mapping, kind and up state, the gateway
 * rule, which gateways need an ARP answer, sort order, list building and JSON output. Most tests
 * are tables of cases run in a loop under SCOPED_TRACE, so a failure names its case. connected()
 * and connected_adapter() form a matching pair: one record and the Adapter it should map to. Each
 * case changes a copy of that record and the expected Adapter in the same way.
 */
#include "netcore/adapters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters_map.hpp"
#include "netcore/json.hpp"

namespace netcore {
namespace {

Ipv4Addr v4(const char* text) {
  auto parsed = Ipv4Addr::parse(text);
  // A bad literal records a non-fatal failure naming the text and returns a default address, so
  // the remaining cases still run.
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Ipv4Addr{});
}

IpAddr ip(const char* text) {
  auto parsed = parse_ip_addr(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(IpAddr{});
}

// connected_adapter expects these bytes as "0a:1b:2c:3d:4e:5f", in lower case with colons.
const std::vector<std::uint8_t> kMac = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};

// An Ethernet adapter that is up, has an address and a gateway that answered.
InterfaceRecord connected(std::string name = "Ethernet") {
  InterfaceRecord r;
  r.friendly_name = std::move(name);
  r.adapter_name = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
  r.description = "Intel(R) Ethernet Connection I219-V";
  r.physical_address = kMac;
  r.if_type = if_type::kEthernet;
  r.oper_status = OperStatus::Up;
  r.unicast = {{v4("192.168.1.10"), 24}};
  r.gateways = {{ip("192.168.1.1"), {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}};
  r.dns_servers = {ip("192.168.1.1")};
  return r;
}

Adapter connected_adapter(std::string name = "Ethernet") {
  // Fields in order: name, display name taken from the description, MAC, kind, up, IPv4 list as
  // address/prefix, gateway, DNS.
  return Adapter{name,
                 "Intel(R) Ethernet Connection I219-V",
                 "0a:1b:2c:3d:4e:5f",
                 AdapterKind::Ethernet,
                 true,
                 {"192.168.1.10/24"},
                 "192.168.1.1",
                 {"192.168.1.1"}};
}

struct MappingCase {
  const char* what;
  // Captureless lambdas in the table convert to these plain function pointers.
  InterfaceRecord (*record)();
  Adapter (*expected)();
};

TEST(AdapterMappingTest, MapsOneInterface) {
  const MappingCase cases[] = {
      {"connected Ethernet", [] { return connected(); }, [] { return connected_adapter(); }},
      {"no friendly name: the adapter name",
       [] {
         auto r = connected();
         r.friendly_name.reset();
         return r;
       },
       [] {
         // Without a friendly name the adapter name becomes the name, and the description stays
         // the display name.
         auto a = connected_adapter("{4D36E972-E325-11CE-BFC1-08002BE10318}");
         return a;
       }},
      {"empty description: the name",
       [] {
         auto r = connected("Wi-Fi");
         r.description.clear();
         return r;
       },
       [] {
         auto a = connected_adapter("Wi-Fi");
         // With an empty description the display name falls back to the name.
         a.display_name = "Wi-Fi";
         return a;
       }},
      {"no hardware address at all",
       [] {
         auto r = connected();
         r.physical_address.reset();
         return r;
       },
       [] {
         auto a = connected_adapter();
         a.mac.reset();
         return a;
       }},
      {"longer hardware address: its first six bytes",
       [] {
         auto r = connected();
         r.physical_address = std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x02};
         return r;
       },
       [] {
         auto a = connected_adapter();
         a.mac = "aa:bb:cc:dd:ee:ff";
         return a;
       }},
      {"shorter or empty hardware address reads zero-filled",
       [] {
         auto r = connected();
         // Four bytes are padded with zeros to six, giving 0a:00:00:01:00:00.
         r.physical_address = std::vector<std::uint8_t>{0x0a, 0x00, 0x00, 0x01};
         return r;
       },
       [] {
         auto a = connected_adapter();
         a.mac = "0a:00:00:01:00:00";
         return a;
       }},
      {"two addresses in the system's order; prefixes above 32 left out",
       [] {
         auto r = connected();
         r.unicast = {
             {v4("192.168.1.10"), 24}, {v4("10.1.2.3"), 33}, {v4("10.0.0.5"), 8}, {v4("10.9.9.9"), 32}};
         return r;
       },
       [] {
         auto a = connected_adapter();
         a.ipv4 = {"192.168.1.10/24", "10.0.0.5/8", "10.9.9.9/32"};
         return a;
       }},
      {"DNS servers of both families in order, IPv6 in its canonical form",
       [] {
         auto r = connected();
         // Upper-case, uncompressed IPv6 is rewritten as "2001:db8::53". A mapped IPv4 keeps its
         // dotted tail, and "fe80::1:0:0:1" is already canonical.
         r.dns_servers = {ip("2001:DB8:0:0:0:0:0:53"), ip("1.1.1.1"), ip("::ffff:192.0.2.1"),
                          ip("fe80::1:0:0:1")};
         return r;
       },
       [] {
         auto a = connected_adapter();
         a.dns = {"2001:db8::53", "1.1.1.1", "::ffff:192.0.2.1", "fe80::1:0:0:1"};
         return a;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(adapter_from_interface(c.record()), c.expected());
  }
}

TEST(AdapterMappingTest, KindComesFromTheInterfaceType) {
  // Several type numbers share a kind, and any number outside the listed groups, such as 0 or 243,
  // reads "other".
  const std::pair<std::uint32_t, const char*> cases[] = {
      {6, "ethernet"},  {62, "ethernet"}, {117, "ethernet"}, {71, "wifi"}, {1, "virtual"}, {23, "virtual"},
      {131, "virtual"}, {53, "other"},    {144, "other"},    {0, "other"}, {243, "other"},
  };
  for (auto [type, kind] : cases) {
    SCOPED_TRACE(type);
    auto r = connected();
    r.if_type = type;
    EXPECT_EQ(adapter_kind_text(adapter_from_interface(r).kind), kind);
  }
}

TEST(AdapterMappingTest, OnlyAnOperationallyUpInterfaceIsUp) {
  // Every status except Up gives up=false and hides the gateway, even though connected() has an
  // answered one.
  for (auto status : {OperStatus::Down, OperStatus::Testing, OperStatus::Unknown, OperStatus::Dormant,
                      OperStatus::NotPresent, OperStatus::LowerLayerDown}) {
    auto r = connected();
    r.oper_status = status;
    auto a = adapter_from_interface(r);
    EXPECT_FALSE(a.up) << static_cast<int>(status);
    EXPECT_EQ(a.gateway, std::nullopt) << "a gateway shows only on an up adapter";
  }
}

struct GatewayCase {
  const char* what;
  OperStatus status;
  std::vector<UnicastIpv4> unicast;
  std::vector<GatewayAddress> gateways;
  std::optional<std::string> gateway;
};

TEST(AdapterMappingTest, GatewayRule) {
  const std::vector<std::uint8_t> mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::vector<UnicastIpv4> address = {{v4("192.168.1.10"), 24}};
  // The gateway shows only when the adapter is up and has an IPv4 address with a prefix of at most
  // 32. The last IPv4 gateway's answer must also be six non-zero bytes. The value shown is the
  // first IPv4 gateway, and IPv6 gateways are skipped.
  const GatewayCase cases[] = {
      {"answered", OperStatus::Up, address, {{ip("192.168.1.1"), mac}}, "192.168.1.1"},
      {"down, answered", OperStatus::LowerLayerDown, address, {{ip("192.168.1.1"), mac}}, std::nullopt},
      {"no IPv4 address", OperStatus::Up, {}, {{ip("192.168.1.1"), mac}}, std::nullopt},
      {"only an address with a prefix above 32",
       OperStatus::Up,
       {{v4("192.168.1.10"), 40}},
       {{ip("192.168.1.1"), mac}},
       std::nullopt},
      {"no ARP answer", OperStatus::Up, address, {{ip("192.168.1.1"), {}}}, std::nullopt},
      {"an all-zero answer",
       OperStatus::Up,
       address,
       {{ip("192.168.1.1"), {0, 0, 0, 0, 0, 0}}},
       std::nullopt},
      {"an answer that is not six bytes",
       OperStatus::Up,
       address,
       {{ip("192.168.1.1"), {1, 2, 3, 4, 5}}},
       std::nullopt},
      {"only IPv6 gateways", OperStatus::Up, address, {{ip("fe80::1"), mac}}, std::nullopt},
      {"no gateway", OperStatus::Up, address, {}, std::nullopt},
      {"IPv6 first, then an answered IPv4",
       OperStatus::Up,
       address,
       {{ip("fe80::1"), {}}, {ip("10.0.0.1"), mac}},
       "10.0.0.1"},
      {"the last IPv4 gateway decides, the first is shown",
       OperStatus::Up,
       address,
       {{ip("192.168.1.1"), {}}, {ip("fe80::1"), {}}, {ip("192.168.1.254"), mac}},
       "192.168.1.1"},
      {"the last IPv4 gateway is silent",
       OperStatus::Up,
       address,
       {{ip("192.168.1.1"), mac}, {ip("192.168.1.254"), {}}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = connected();
    r.oper_status = c.status;
    r.unicast = c.unicast;
    r.gateways = c.gateways;
    EXPECT_EQ(adapter_from_interface(r).gateway, c.gateway);
  }
}

TEST(AdapterMappingTest, ArpIsAskedOnlyWhereTheRuleNeedsIt) {
  auto r = connected();
  r.unicast = {{v4("10.1.1.1"), 33}, {v4("192.168.1.10"), 24}, {v4("10.0.0.5"), 8}};
  r.gateways = {{ip("fe80::1"), {}}, {ip("192.168.1.1"), {}}, {ip("192.168.1.254"), {}}};
  auto need = arp_need(r);
  ASSERT_TRUE(need.has_value());
  EXPECT_EQ(need->source, v4("192.168.1.10"));
  EXPECT_EQ(need->gateways, (std::vector<std::size_t>{1, 2}));

  // No ARP is needed when down, with no IPv4 address, or when every gateway is IPv6.
  r.oper_status = OperStatus::Down;
  EXPECT_EQ(arp_need(r), std::nullopt);
  r = connected();
  r.unicast.clear();
  EXPECT_EQ(arp_need(r), std::nullopt);
  r = connected();
  r.gateways = {{ip("fe80::1"), {}}};
  EXPECT_EQ(arp_need(r), std::nullopt);
}

Adapter named(std::string name, bool up = true, AdapterKind kind = AdapterKind::Ethernet) {
  Adapter a;
  a.name = std::move(name);
  // The same display name on every adapter keeps it from affecting any case except
  // display_differs.
  a.display_name = "x";
  a.up = up;
  a.kind = kind;
  return a;
}

struct SortCase {
  const char* what;
  Adapter a, b;
  // a_first is adapter_sort_less(a, b) and b_first the reverse; both false means the two rank
  // equal.
  bool a_first, b_first;
};

TEST(AdapterSortTest, OrdersUpThenNonVirtualThenLowerCasedName) {
  Adapter display_differs = named("Ethernet");
  display_differs.display_name = "Another description";
  const SortCase cases[] = {
      {"up before down", named("Zed"), named("Alpha", false), true, false},
      {"a down Ethernet after an up virtual", named("VPN", true, AdapterKind::Virtual),
       named("Ethernet", false), true, false},
      {"up other before up virtual, whatever the names", named("zzz", true, AdapterKind::Other),
       named("aaa", true, AdapterKind::Virtual), true, false},
      {"ethernet and wifi do not order by kind", named("Wi-Fi", true, AdapterKind::Wifi), named("ethernet 2"),
       false, true},
      {"letter case does not count", named("Ethernet"), named("ethernet"), false, false},
      {"a proper prefix goes first", named("Ethernet"), named("Ethernet 2"), true, false},
      {"the display name never counts", named("Ethernet"), display_differs, false, false},
      {"a final capital sigma becomes the final sigma", named("ΟΔΟΣ"), named("οδοσ"), true, false},
      {"full mapping: İ becomes i and a combining dot", named("i"), named("İ"), true, false},
      {"UTF-8 byte order, not letters", named("zeta"), named("éter"), true, false},
      {"digits and blanks by byte", named("Ethernet 10"), named("Ethernet 9"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(adapter_sort_less(c.a, c.b), c.a_first);
    EXPECT_EQ(adapter_sort_less(c.b, c.a), c.b_first);
  }
}

std::vector<std::string> names_of(const std::vector<Adapter>& list) {
  std::vector<std::string> names;
  for (const auto& a : list) names.push_back(a.name);
  return names;
}

TEST(AdapterListTest, DropsLoopbackAndSortsStably) {
  auto record = [](std::string name, OperStatus status, std::uint32_t type) {
    auto r = connected(std::move(name));
    r.oper_status = status;
    r.if_type = type;
    return r;
  };
  const std::vector<InterfaceRecord> records = {
      record("Loopback Pseudo-Interface 1", OperStatus::Up, if_type::kSoftwareLoopback),
      record("ethernet", OperStatus::Up, if_type::kEthernet),
      record("Ethernet 3", OperStatus::Down, if_type::kEthernet),
      record("vEthernet (WSL)", OperStatus::Up, if_type::kPropVirtual),
      record("Ethernet", OperStatus::Up, if_type::kEthernet),
      record("OpenVPN", OperStatus::Up, if_type::kTunnel),
      record("Wi-Fi", OperStatus::Up, if_type::kIeee80211),
      record("Bluetooth", OperStatus::Down, if_type::kOther),
  };
  // The loopback record is dropped. In each up/down group the non-virtual adapters come first, so
  // "OpenVPN" follows "Wi-Fi" and "Bluetooth" follows "Ethernet 3" despite its name.
  EXPECT_EQ(names_of(adapters_from_interfaces(records)),
            (std::vector<std::string>{"ethernet", "Ethernet", "vEthernet (WSL)", "Wi-Fi", "OpenVPN",
                                      "Ethernet 3", "Bluetooth"}));
  // The sort is the one adapter_sort_less describes.
  auto listed = adapters_from_interfaces(records);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), adapter_sort_less));

  // Equal names keep the enumeration order, whichever comes first.
  const std::vector<InterfaceRecord> swapped = {record("Ethernet", OperStatus::Up, if_type::kEthernet),
                                                record("ethernet", OperStatus::Up, if_type::kEthernet)};
  // "Ethernet" and "ethernet" compare equal, so a stable sort keeps their input order either way.
  EXPECT_EQ(names_of(adapters_from_interfaces(swapped)), (std::vector<std::string>{"Ethernet", "ethernet"}));

  EXPECT_TRUE(adapters_from_interfaces({record("lo", OperStatus::Up, if_type::kSoftwareLoopback)}).empty());
  EXPECT_TRUE(adapters_from_interfaces({}).empty());
}

TEST(AdapterJsonTest, WritesEveryKeyInOrder) {
  Adapter bare = named("tun0", false, AdapterKind::Virtual);
  bare.display_name = "tun0";
  const std::vector<Adapter> list = {connected_adapter("Ethernet \"2\""), bare};
  auto text = json::to_text(list);
  ASSERT_TRUE(text.has_value());
  // Keys come in a fixed order. A missing MAC or gateway is written as null, empty lists as [],
  // and quotes in names are escaped.
  EXPECT_EQ(*text, R"([{"name":"Ethernet \"2\"","displayName":"Intel(R) Ethernet Connection I219-V",)"
                   R"("mac":"0a:1b:2c:3d:4e:5f","kind":"ethernet","up":true,"ipv4":["192.168.1.10/24"],)"
                   R"("gateway":"192.168.1.1","dns":["192.168.1.1"]},)"
                   R"({"name":"tun0","displayName":"tun0","mac":null,"kind":"virtual","up":false,"ipv4":[],)"
                   R"("gateway":null,"dns":[]}])");
  // A kind on its own is written as a lower-case JSON string.
  for (auto [kind, text] : {std::pair{AdapterKind::Ethernet, "\"ethernet\""},
                            {AdapterKind::Wifi, "\"wifi\""},
                            {AdapterKind::Virtual, "\"virtual\""},
                            {AdapterKind::Other, "\"other\""}})
    EXPECT_EQ(json::to_text(kind), text);
}

}  // namespace
}  // namespace netcore
