/*
 * Tests request validation, the translation of a request into netsh steps, and the running of
 * those steps. Small builders make DHCP and static requests from literal text. Validation and plan
 * tests compare whole results, so the exact messages and argument lists are fixed here. The apply
 * tests put a scratch folder alone on PATH, with a fake netsh in it. They then read back the file
 * of calls it leaves, which checks the order of steps and where a failure stops them.
 */
#include "netcore/plan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "test_support/env.hpp"
#include "test_support/scratch.hpp"

namespace netcore {
namespace {

using test_support::ScratchDir;

// For known-good literals only: value() on a failed parse gives no address.
Ipv4Addr v4(std::string_view text) { return Ipv4Addr::parse(text).value(); }
// Returns the IpAddr variant, so DNS lists can mix IPv4 and IPv6 servers.
IpAddr ip(std::string_view text) { return parse_ip_addr(text).value(); }

DnsConfig auto_dns() { return {DnsConfig::Auto{}}; }
// manual({}) gives a Manual mode with an empty list, which is how the "no servers" cases are
// built.
DnsConfig manual(std::vector<std::string_view> servers) {
  DnsConfig::Manual m;
  for (auto s : servers) m.servers.push_back(ip(s));
  return {m};
}

ApplyRequest dhcp(std::string adapter, DnsConfig dns = auto_dns()) {
  return {std::move(adapter), {Ipv4Config::Dhcp{}}, std::move(dns)};
}

// The prefix is taken as int and narrowed to uint8_t, so the cases can pass 255. The gateway is
// absent unless given, and the adapter defaults to "Ethernet".
ApplyRequest fixed(std::string_view address, int prefix,
                   std::optional<std::string_view> gateway = std::nullopt, DnsConfig dns = auto_dns(),
                   std::string adapter = "Ethernet") {
  Ipv4Config::Static s{v4(address), static_cast<std::uint8_t>(prefix), std::nullopt};
  if (gateway) s.gateway = v4(*gateway);
  return {std::move(adapter), {s}, std::move(dns)};
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// An empty text means the request must pass; otherwise the whole message is expected.
struct ValidationCase {
  const char* what;
  ApplyRequest request;
  std::optional<std::string> text;  // none: valid
};

void expect_validation(std::span<const ValidationCase> cases) {
  for (const auto& c : cases) {
    auto result = validate_request(c.request);
    if (!c.text) {
      // When a request that should pass fails, its error text is printed.
      EXPECT_TRUE(result) << c.what << ": " << result.error().text();
    } else {
      // Comparing with a whole CoreError::invalid checks both the kind of error and its text.
      EXPECT_EQ(result, std::unexpected(CoreError::invalid(*c.text))) << c.what;
    }
  }
}

// The length limit counts bytes: 42 three-byte letters make 126 bytes and pass, 43 make 129 and
// fail, just as 128 ASCII bytes pass and 129 fail.
TEST(ValidateRequestTest, AdapterNames) {
  const std::string bad = "nombre de adaptador no válido: ";
  const ValidationCase cases[] = {
      {"empty", dhcp(""), bad + "\"\""},
      {"128 ASCII bytes", dhcp(repeat("a", 128)), std::nullopt},
      {"129 ASCII bytes", dhcp(repeat("a", 129)), bad + "\"" + repeat("a", 129) + "\""},
      {"42 three-byte letters", dhcp(repeat("\xE7\xBD\x91", 42)), std::nullopt},
      {"43 three-byte letters", dhcp(repeat("\xE7\xBD\x91", 43)),
       bad + "\"" + repeat("\xE7\xBD\x91", 43) + "\""},
      {"leading hyphen", dhcp("-Ethernet"), bad + "\"-Ethernet\""},
      {"hyphen later, hash, parentheses", dhcp("Wi-Fi #2 (casa)"), std::nullopt},
      {"the other allowed signs", dhcp("vEthernet_1.0:a"), std::nullopt},
      {"letters and digits of any script",
       dhcp("Conexi\xC3\xB3n \xD9\xA1\xD9\xA2 \xE7\xBD\x91\xE7\xBB\x9C \xE2\x85\xAB \xC2\xBD"), std::nullopt},
      {"star", dhcp("eth*"), bad + "\"eth*\""},
      {"slash", dhcp("a/b"), bad + "\"a/b\""},
      {"apostrophe stands unescaped", dhcp("O'Neil"), bad + "\"O'Neil\""},
      {"quote and backslash are escaped", dhcp("a\"b\\c"), bad + "\"a\\\"b\\\\c\""},
      {"tab", dhcp("Ethernet\t2"), bad + "\"Ethernet\\t2\""},
      {"line breaks and NUL", dhcp(std::string("a\r\nb\0c", 6)), bad + "\"a\\r\\nb\\0c\""},
      {"other control character", dhcp("a\x1b"), bad + "\"a\\u{1b}\""},
      {"no-break space", dhcp("Wi\u00A0Fi"), bad + "\"Wi\\u{a0}Fi\""},
      {"zero width joiner", dhcp("a\xE2\x80\x8D"), bad + "\"a\\u{200d}\""},
      {"private use", dhcp("a\xEE\x80\x80"), bad + "\"a\\u{e000}\""},
      {"combining mark", dhcp("e\xCC\x81"), bad + "\"e\\u{301}\""},
      {"printable sign", dhcp("a\xE2\x82\xAC!"), bad + "\"a\xE2\x82\xAC!\""},
      {"ill-formed byte", dhcp("a\xFF"), bad + "\"a\xEF\xBF\xBD\""},
  };
  expect_validation(cases);
}

TEST(ValidateRequestTest, StaticAddressesAndDns) {
  // With /1 only the top bit is compared: 10 and 127 begin with bit 0, 128 with bit 1. The
  // own-address check comes before the subnet check, as /32 with the own address shows. Network
  // and broadcast addresses are accepted as gateway, and 240.x and link-local as host. DNS is
  // checked for DHCP too, by count alone, from 1 to 4.
  const ValidationCase cases[] = {
      // The prefix is tested before the address.
      {"prefix 0", fixed("127.0.0.1", 0), "prefijo /0 fuera de rango (1-32)"},
      {"prefix 33", fixed("10.0.0.1", 33), "prefijo /33 fuera de rango (1-32)"},
      {"prefix 255", fixed("10.0.0.1", 255), "prefijo /255 fuera de rango (1-32)"},
      {"prefix 1", fixed("10.0.0.1", 1), std::nullopt},
      {"unspecified", fixed("0.0.0.0", 24), "0.0.0.0 no es una dirección de host válida"},
      {"broadcast", fixed("255.255.255.255", 24), "255.255.255.255 no es una dirección de host válida"},
      {"loopback", fixed("127.0.0.1", 8), "127.0.0.1 no es una dirección de host válida"},
      {"multicast low", fixed("224.0.0.1", 24), "224.0.0.1 no es una dirección de host válida"},
      {"multicast high", fixed("239.255.255.255", 24), "239.255.255.255 no es una dirección de host válida"},
      {"reserved 240", fixed("240.0.0.1", 24), std::nullopt},
      {"link-local", fixed("169.254.1.1", 16), std::nullopt},
      {"network address of its subnet", fixed("192.168.1.0", 24), std::nullopt},
      {"gateway outside", fixed("192.168.1.10", 24, "192.168.2.1"),
       "la puerta de enlace 192.168.2.1 no está en la subred 192.168.1.10/24"},
      {"gateway is broadcast of the subnet", fixed("192.168.1.10", 24, "192.168.1.255"), std::nullopt},
      {"gateway is network address", fixed("192.168.1.10", 24, "192.168.1.0"), std::nullopt},
      {"prefix 1 compares the top bit", fixed("10.0.0.1", 1, "127.255.255.254"), std::nullopt},
      {"prefix 1, other half", fixed("10.0.0.1", 1, "128.0.0.1"),
       "la puerta de enlace 128.0.0.1 no está en la subred 10.0.0.1/1"},
      {"gateway is the address", fixed("10.1.2.3", 24, "10.1.2.3"),
       "la puerta de enlace no puede ser la propia IP"},
      {"prefix 32, own address", fixed("10.1.2.3", 32, "10.1.2.3"),
       "la puerta de enlace no puede ser la propia IP"},
      {"prefix 32, other gateway", fixed("10.1.2.3", 32, "10.1.2.4"),
       "la puerta de enlace 10.1.2.4 no está en la subred 10.1.2.3/32"},
      {"address checked before DNS", fixed("0.0.0.0", 24, std::nullopt, manual({})),
       "0.0.0.0 no es una dirección de host válida"},
      {"no servers", dhcp("Ethernet", manual({})), "DNS manual sin servidores"},
      {"five servers", dhcp("Ethernet", manual({"1.1.1.1", "1.0.0.1", "8.8.8.8", "8.8.4.4", "9.9.9.9"})),
       "máximo 4 servidores DNS"},
      {"four servers, duplicates not examined",
       dhcp("Ethernet", manual({"1.1.1.1", "1.1.1.1", "::1", "0.0.0.0"})), std::nullopt},
      {"static with auto DNS", fixed("192.168.1.10", 24, "192.168.1.1"), std::nullopt},
  };
  expect_validation(cases);
}

TEST(BuildPlanTest, StepsInOrder) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* what;
    ApplyRequest request;
    std::vector<Args> steps;
  };
  const Case cases[] = {
      {"dhcp, auto DNS",
       dhcp("Ethernet 2"),
       {{"interface", "ipv4", "set", "address", "Ethernet 2", "dhcp"},
        {"interface", "ipv4", "set", "dnsservers", "Ethernet 2", "source=dhcp"}}},
      {"static without gateway",
       fixed("10.0.0.5", 30),
       {{"interface", "ipv4", "set", "address", "Ethernet", "static", "10.0.0.5", "255.255.255.252", "none"},
        {"interface", "ipv4", "set", "dnsservers", "Ethernet", "source=dhcp"}}},
      {"static /1 with gateway, one server",
       fixed("10.0.0.5", 1, "10.0.0.1", manual({"1.1.1.1"})),
       {{"interface", "ipv4", "set", "address", "Ethernet", "static", "10.0.0.5", "128.0.0.0", "10.0.0.1"},
        {"interface", "ipv4", "set", "dnsservers", "Ethernet", "source=static", "address=1.1.1.1",
         "register=primary", "validate=no"}}},
      {"static /32 /24, four servers with IPv6",
       fixed("192.168.1.10", 24, "192.168.1.1",
             manual({"192.168.1.1", "2606:4700:4700:0:0:0:0:1111", "::FFFF:10.0.0.1", "fe80::0:0:1"})),
       {{"interface", "ipv4", "set", "address", "Ethernet", "static", "192.168.1.10", "255.255.255.0",
         "192.168.1.1"},
        {"interface", "ipv4", "set", "dnsservers", "Ethernet", "source=static", "address=192.168.1.1",
         "register=primary", "validate=no"},
        {"interface", "ipv4", "add", "dnsservers", "Ethernet", "address=2606:4700:4700::1111", "index=2",
         "validate=no"},
        {"interface", "ipv4", "add", "dnsservers", "Ethernet", "address=::ffff:10.0.0.1", "index=3",
         "validate=no"},
        {"interface", "ipv4", "add", "dnsservers", "Ethernet", "address=fe80::1", "index=4", "validate=no"}}},
      {"prefix 32",
       fixed("10.9.8.7", 32),
       {{"interface", "ipv4", "set", "address", "Ethernet", "static", "10.9.8.7", "255.255.255.255", "none"},
        {"interface", "ipv4", "set", "dnsservers", "Ethernet", "source=dhcp"}}},
  };
  for (const auto& c : cases) {
    auto plan = build_plan(c.request);
    ASSERT_TRUE(plan) << c.what << ": " << plan.error().text();
    std::vector<CommandSpec> expected;
    // Every step runs the program netsh with the listed arguments.
    for (const auto& args : c.steps) expected.push_back({"netsh", args});
    EXPECT_EQ(*plan, expected) << c.what;
  }
}

TEST(BuildPlanTest, ValidationErrorComesBackUnchanged) {
  // On an invalid request build_plan returns the validation error as it is, with no plan.
  EXPECT_EQ(build_plan(dhcp("eth*")), std::unexpected(validate_request(dhcp("eth*")).error()));
  EXPECT_EQ(build_plan(dhcp("Ethernet", manual({}))),
            std::unexpected(CoreError::invalid("DNS manual sin servidores")));
}

TEST(NetshCommandTest, SixArgumentsInOrder) {
  EXPECT_EQ(netsh_command("interface", "ipv4", "set", "address", "Wi Fi", "dhcp"),
            (CommandSpec{"netsh", {"interface", "ipv4", "set", "address", "Wi Fi", "dhcp"}}));
  // An argument containing a space is quoted in the command line text.
  EXPECT_EQ(command_line_text(netsh_command("interface", "ipv4", "set", "address", "Ethernet 2", "dhcp")),
            "netsh interface ipv4 set address \"Ethernet 2\" dhcp");
}

class ApplyRequestTest : public ::testing::Test {
 protected:
  // PATH is set to the scratch folder alone, so apply_request can only find the fake netsh written
  // there.
  void SetUp() override {
    test_support::write_fake_netsh(dir.path());
    path_guard.set("PATH", dir.path().string());
  }
  // Each line of the calls file holds one call, with every argument ended by "|".
  std::string calls() { return test_support::read_file(dir / "calls"); }

  test_support::EnvGuard path_guard;
  ScratchDir dir;
};

TEST_F(ApplyRequestTest, RunsEveryStepInOrder) {
  // Two servers give three steps: address, set of the first server, add of the second.
  ASSERT_TRUE(apply_request(fixed("10.0.0.5", 24, "10.0.0.1", manual({"1.1.1.1", "::1"}), "Wi Fi")));
  EXPECT_EQ(
      calls(),
      "interface|ipv4|set|address|Wi Fi|static|10.0.0.5|255.255.255.0|10.0.0.1|\n"
      "interface|ipv4|set|dnsservers|Wi Fi|source=static|address=1.1.1.1|register=primary|validate=no|\n"
      "interface|ipv4|add|dnsservers|Wi Fi|address=::1|index=2|validate=no|\n");
}

TEST_F(ApplyRequestTest, StopsAtTheFirstFailedStep) {
  // The fake netsh fails its second call with exit code 1. The error names the whole command line,
  // the code and the message. The calls file shows that the remaining DNS steps never ran.
  test_support::write_file(dir / "fail-at", "2\n");
  auto result = apply_request(dhcp("Wi Fi", manual({"1.1.1.1", "8.8.8.8", "9.9.9.9"})));
  EXPECT_EQ(result, std::unexpected(CoreError::command_failed(
                        "netsh interface ipv4 set dnsservers \"Wi Fi\" source=static address=1.1.1.1 "
                        "register=primary validate=no",
                        1, "El par\xC3\xA1metro es incorrecto.")));
  EXPECT_EQ(
      calls(),
      "interface|ipv4|set|address|Wi Fi|dhcp|\n"
      "interface|ipv4|set|dnsservers|Wi Fi|source=static|address=1.1.1.1|register=primary|validate=no|\n");
}

TEST_F(ApplyRequestTest, InvalidRequestRunsNothing) {
  // Validation fails before any process starts, so the calls file is never created.
  EXPECT_EQ(apply_request(fixed("10.0.0.5", 0)),
            std::unexpected(CoreError::invalid("prefijo /0 fuera de rango (1-32)")));
  EXPECT_FALSE(std::filesystem::exists(dir / "calls"));
}

TEST_F(ApplyRequestTest, MissingNetshIsIo) {
  // With netsh gone from the only PATH folder, the failure comes back as an io error, not as a
  // failed command.
  std::filesystem::remove(dir / "netsh");
  EXPECT_EQ(apply_request(dhcp("Ethernet")), std::unexpected(CoreError::io_other("program not found")));
}

}  // namespace
}  // namespace netcore
