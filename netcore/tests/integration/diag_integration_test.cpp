// The diagnosis against hosts of our own, in network namespaces made per test:
// a client namespace (where the checks run) wired to a peer namespace that plays
// gateway, "Internet" host, DNS server and web server. Nothing leaves them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "netcore/diag.hpp"
#include "netcore/json.hpp"
#include "test_support/netns_lab.hpp"
#include "test_support/scratch.hpp"

namespace netcore {
namespace {

using test_support::NetnsLab;
using test_support::ScratchDir;

constexpr const char* gateway_ip = "10.77.0.1";
constexpr const char* services_ip = "10.77.0.10";  // "Internet", DNS and web server

std::vector<Check> parse_checks(const std::string& output) {
  auto checks = json::from_text<std::vector<Check>>(output);
  if (!checks) throw std::runtime_error(fmt::format("{} in: {}", checks.error().text(), output));
  return *checks;
}

// What a record must be; the time is only bounded from below.
struct Want {
  std::string name;
  bool ok;
  std::string detail;
  std::uint64_t min_ms = 0;
  bool detail_is_prefix = false;
};

void expect_checks(const std::vector<Check>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size()) << [&] {
    std::string all;
    for (const auto& c : got) all += fmt::format("\n  {} | {} | {}", c.name, c.ok, c.detail);
    return all;
  }();
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].ok, want[i].ok);
    if (want[i].detail_is_prefix) {
      EXPECT_TRUE(got[i].detail.starts_with(want[i].detail)) << got[i].detail;
    } else {
      EXPECT_EQ(got[i].detail, want[i].detail);
    }
    // An answered check always has a time, 0 included; a failed one never.
    EXPECT_EQ(got[i].ms.has_value(), want[i].ok);
    if (got[i].ms) {
      EXPECT_GE(*got[i].ms, want[i].min_ms);
    }
  }
}

// The ping stand-in is found on PATH, ahead of the system's own.
const std::string standins_path = std::string(TORVANE_BIN_DIR) + ":/usr/sbin:/usr/bin:/sbin:/bin";

const Want internet_ok{fmt::format("TCP {}:443", services_ip), true, "conecta"};
const Want dns_ok{"DNS ref.torvane.test", true, services_ip};
const Want web_ok{"HTTPS ref.torvane.test", true, "conecta"};

class DiagNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetnsLab::available()) GTEST_SKIP() << "needs root and iproute2 to make network namespaces";
    client_ = lab_.add("client", fmt::format("nameserver {}\n", services_ip));
    peer_ = lab_.add("peer");
    lab_.ip(client_, {"link", "add", "c0", "type", "veth", "peer", "name", "p0", "netns", peer_});
    for (const auto& [ns, dev, addresses] :
         {std::tuple{client_, "c0", std::vector<std::string>{"10.77.0.2/24"}},
          std::tuple{peer_, "p0",
                     std::vector<std::string>{fmt::format("{}/24", gateway_ip),
                                              fmt::format("{}/24", services_ip)}}}) {
      for (const auto& address : addresses) lab_.ip(ns, {"addr", "add", address, "dev", dev});
      lab_.ip(ns, {"link", "set", dev, "up"});
      lab_.ip(ns, {"link", "set", "lo", "up"});
    }
    lab_.listen(peer_, services_ip, 443);
    // Daemonises once it listens; the lab ends it with the namespace.
    NetnsLab::must_exec_in(
        peer_,
        {"dnsmasq", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
         fmt::format("--listen-address={}", services_ip), "--pid-file=" + (files_ / "dnsmasq.pid").string(),
         "--local=/torvane.test/", fmt::format("--address=/ref.torvane.test/{}", services_ip),
         fmt::format("--address=/gw.torvane.test/{}", gateway_ip),
         fmt::format("--host-record=multi.torvane.test,{}", gateway_ip),
         fmt::format("--host-record=multi.torvane.test,{}", services_ip),
         fmt::format("--host-record=dual.torvane.test,{},fd77::10", services_ip)});
  }

  // diag_probe inside the client namespace, with `path` as its PATH.
  std::vector<Check> run_in_client(const std::vector<std::string>& args, const std::string& path) {
    std::vector<std::string> command{"env", "PATH=" + path, DIAG_PROBE};
    command.insert(command.end(), args.begin(), args.end());
    return parse_checks(NetnsLab::must_exec_in(client_, command));
  }

  // The whole diagnosis aimed at the peer's services.
  std::vector<Check> diagnose(std::optional<std::string> gateway,
                              const std::string& reference = "ref.torvane.test") {
    std::vector<std::string> args{"--internet", fmt::format("{}:443", services_ip), "--reference", reference};
    if (gateway) args.insert(args.end(), {"--gateway", *gateway});
    return run_in_client(args, standins_path);
  }

  // Drops matching packets that reach the gateway address.
  void drop_at_gateway(std::vector<std::string> match) {
    std::vector<std::string> command{"iptables", "-w", "-A", "INPUT", "-d", gateway_ip};
    command.insert(command.end(), match.begin(), match.end());
    command.insert(command.end(), {"-j", "DROP"});
    NetnsLab::must_exec_in(peer_, command);
  }

  ScratchDir files_;
  NetnsLab lab_;
  std::string client_;
  std::string peer_;
};

TEST_F(DiagNetTest, GatewayAnsweringTcpIsNamedByItsFirstOpenPort) {
  lab_.listen(peer_, gateway_ip, 80);
  expect_checks(diagnose(gateway_ip),
                {{"Ping 10.77.0.1", true, "responde (TCP 80)"}, internet_ok, dns_ok, web_ok});
}

TEST_F(DiagNetTest, GatewayResetAnswersAndEndsThePortScan) {
  // Port 53 listens: reaching it would read "responde (TCP 53)".
  lab_.listen(peer_, gateway_ip, 53);
  expect_checks(diagnose(gateway_ip), {{"Ping 10.77.0.1", true, "responde"}, internet_ok, dns_ok, web_ok});
}

TEST_F(DiagNetTest, GatewayPortsAreTriedInOrderWithTheirTimeOuts) {
  drop_at_gateway({"-p", "tcp", "--dport", "80"});
  drop_at_gateway({"-p", "tcp", "--dport", "53"});
  lab_.listen(peer_, gateway_ip, 443);
  expect_checks(diagnose(gateway_ip),
                {{"Ping 10.77.0.1", true, "responde (TCP 443)", 1400}, internet_ok, dns_ok, web_ok});
}

TEST_F(DiagNetTest, GatewayDroppingTcpIsAnsweredByPing) {
  drop_at_gateway({"-p", "tcp"});
  expect_checks(diagnose(gateway_ip),
                {{"Ping 10.77.0.1", true, "responde", 2100}, internet_ok, dns_ok, web_ok});
}

TEST_F(DiagNetTest, SilentGatewayHasNoAnswer) {
  drop_at_gateway({});
  expect_checks(
      diagnose(gateway_ip),
      {{"Ping 10.77.0.1", false,
        "sin respuesta (el comando `ping -n 1 -w 1000 10.77.0.1` falló (código Some(1)): ", 0, true},
       internet_ok,
       dns_ok,
       web_ok});
}

TEST_F(DiagNetTest, GatewayHostNameGoesStraightToPing) {
  // The name resolves to the gateway, whose port 80 listens; TCP would say so.
  lab_.listen(peer_, gateway_ip, 80);
  expect_checks(diagnose("gw.torvane.test"),
                {{"Ping gw.torvane.test", true, "responde"}, internet_ok, dns_ok, web_ok});
}

TEST_F(DiagNetTest, Ipv6GatewayIsConnectedTo) {
  // No duplicate address detection: the addresses are usable at once.
  lab_.ip(client_, {"addr", "add", "fd77::2/64", "dev", "c0", "nodad"});
  lab_.ip(peer_, {"addr", "add", "fd77::1/64", "dev", "p0", "nodad"});
  lab_.listen(peer_, "fd77::1", 80);
  expect_checks(diagnose("fd77::1"),
                {{"Ping fd77::1", true, "responde (TCP 80)"}, internet_ok, dns_ok, web_ok});
}

TEST_F(DiagNetTest, PingThatCannotRunOrFailsIsNoAnswer) {
  struct Case {
    const char* what;
    std::string gateway;
    std::string path;
    std::string name;
    std::string detail;  // prefix
  };
  const Case cases[] = {
      {"no ping program", "gw.torvane.test", (files_ / "empty").string(), "Ping gw.torvane.test",
       "sin respuesta (program not found)"},
      {"empty gateway", "", standins_path, "Ping ",
       "sin respuesta (el comando `ping -n 1 -w 1000 \"\"` falló (código Some(1)): "},
      {"unknown host name", "nowhere.torvane.test", standins_path, "Ping nowhere.torvane.test",
       "sin respuesta (el comando `ping -n 1 -w 1000 nowhere.torvane.test` falló (código Some(1)): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto checks = run_in_client({"--gateway", c.gateway, "--internet",
                                       fmt::format("{}:443", services_ip), "--reference", "ref.torvane.test"},
                                      c.path);
    expect_checks(checks, {{c.name, false, c.detail, 0, true}, internet_ok, dns_ok, web_ok});
  }
}

TEST_F(DiagNetTest, TcpProbeOutcomes) {
  drop_at_gateway({"-p", "tcp", "--dport", "443"});
  struct Case {
    const char* address;
    Check want;  // ms only checked for presence
  };
  const Case cases[] = {
      {"10.77.0.10:443", {"TCP 10.77.0.10:443", true, 0, "conecta"}},
      {"10.77.0.10:444", {"TCP 10.77.0.10:444", false, std::nullopt, "Connection refused (os error 111)"}},
      {"10.77.0.1:443", {"TCP 10.77.0.1:443", false, std::nullopt, "connection timed out"}},
      // No route beyond the peer's subnet: fails at once, nothing is sent.
      {"192.0.2.1:443", {"TCP 192.0.2.1:443", false, std::nullopt, "Network is unreachable (os error 101)"}},
      {"[fd77::1]:443", {"TCP [fd77::1]:443", false, std::nullopt, "Network is unreachable (os error 101)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto got = run_in_client({"--probe", c.address}, "/usr/bin:/bin");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, c.want.name);
    EXPECT_EQ(got[0].ok, c.want.ok);
    EXPECT_EQ(got[0].ms.has_value(), c.want.ok);
    EXPECT_EQ(got[0].detail, c.want.detail);
  }
}

TEST_F(DiagNetTest, WithoutGatewayTheWebServerRecordFollowsTheSecondResolution) {
  expect_checks(diagnose(std::nullopt), {internet_ok, dns_ok, web_ok});
  expect_checks(
      diagnose(std::nullopt, "missing.torvane.test"),
      {internet_ok, {"DNS missing.torvane.test", false, "Name or service not known (os error -2)"}});
}

TEST_F(DiagNetTest, DnsListsEveryAddressAndTheWebCheckTakesTheFirst) {
  // The gateway address has no web server: a probe of it is refused.
  expect_checks(diagnose(std::nullopt, "multi.torvane.test"),
                {internet_ok,
                 {"DNS multi.torvane.test", true, "10.77.0.1, 10.77.0.10"},
                 {"HTTPS multi.torvane.test", false, "Connection refused (os error 111)"}});
  expect_checks(diagnose(std::nullopt, "dual.torvane.test"),
                {internet_ok,
                 {"DNS dual.torvane.test", true, "10.77.0.10, fd77::10"},
                 {"HTTPS dual.torvane.test", true, "conecta"}});
}

TEST(DiagEmptyNamespaceTest, DefaultTargetsFailFastWithoutARoute) {
  if (!NetnsLab::available()) GTEST_SKIP() << "needs root and iproute2 to make network namespaces";
  // Loopback only, and a resolver file naming an address with no route: the
  // real targets are asked for, and nothing can leave the namespace.
  NetnsLab lab;
  const auto empty = lab.add("empty", "nameserver 192.0.2.53\n");
  lab.ip(empty, {"link", "set", "lo", "up"});
  expect_checks(
      parse_checks(NetnsLab::must_exec_in(empty, {DIAG_PROBE})),
      {{"TCP 1.1.1.1:443", false, "Network is unreachable (os error 101)"},
       {fmt::format("DNS {}", kReferenceHost), false, "Temporary failure in name resolution (os error -3)"}});
}

}  // namespace
}  // namespace netcore
