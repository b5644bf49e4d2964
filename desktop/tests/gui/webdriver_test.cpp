// Driving the page from outside: with TORVANE_WEBDRIVER=1, WebKitWebDriver
// attaches to the running program (WebKit's inspector server on loopback) and
// runs scripts in the page of window "main".
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "desktop/gtk.hpp"
#include "gui_support.hpp"
#include "json/json.hpp"
#include "test_support/env.hpp"
#include "test_support/loopback_http.hpp"

namespace desktop {
namespace {

using namespace gui_testing;
using test_support::loopback_http::free_port;
using test_support::loopback_http::http;

const ::json::Value* value_of(const ::json::Value& reply) { return reply.find("value"); }

TEST(WebDriverTest, TheDriverAttachesAndRunsScriptsInThePage) {
  const int inspector = free_port();
  test_support::EnvGuard automation("TORVANE_WEBDRIVER", "1");
  test_support::EnvGuard server("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector));
  Builder builder;
  builder.invoke_handler([](App&, Invocation call) {
    if (call.command() != "echo") return false;
    call.resolve(::json::to_text(call.args()).value());
    return true;
  });
  const int code = run_with(builder, page_context(), [&](App& app) {
    ASSERT_TRUE(wait_page_ready(app));
    const int port = free_port();
    Child driver({"WebKitWebDriver", "--target=127.0.0.1:" + std::to_string(inspector),
                  "--port=" + std::to_string(port)});
    ASSERT_TRUE(driver.started());
    std::optional<std::string> session;
    for (int i = 0; i < 100 && !session; ++i) {
      std::this_thread::sleep_for(100ms);
      session = http(port, "POST", "/session", R"({"capabilities":{"alwaysMatch":{}}})");
    }
    ASSERT_TRUE(session) << "no answer from WebKitWebDriver";
    auto parsed = ::json::parse(*session);
    ASSERT_TRUE(parsed) << *session;
    const auto* id = value_of(*parsed) != nullptr ? value_of(*parsed)->find("sessionId") : nullptr;
    ASSERT_TRUE(id != nullptr && id->as_string() != nullptr) << *session;
    const std::string base = "/session/" + *id->as_string();

    EXPECT_EQ(http(port, "GET", base + "/url"), R"({"value":"torvane://localhost/index.html"})");
    EXPECT_EQ(http(port, "POST", base + "/execute/async",
                   R"({"script":"const done = arguments[arguments.length - 1];)"
                   R"( window.__TORVANE__.invoke('echo', { n: 1 }).then(done, (e) => done('error: ' + e));",)"
                   R"("args":[]})"),
              R"({"value":{"n":1}})");
    http(port, "DELETE", base);
  });
  EXPECT_EQ(code, 0);
}

// The local addresses that a TCP server of this process's network listens on
// at `port`, IPv4 and IPv6 alike, as /proc shows them.
std::set<std::string> listening_addresses(int port) {
  std::set<std::string> found;
  for (const auto& [file, family] :
       {std::pair{"/proc/self/net/tcp", AF_INET}, {"/proc/self/net/tcp6", AF_INET6}}) {
    std::ifstream table(file);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      if (state != "0A" || colon == std::string::npos ||
          std::stoi(local.substr(colon + 1), nullptr, 16) != port)
        continue;
      // Each group of eight digits is a 32-bit word of the address in the
      // kernel's byte order (little-endian here).
      std::uint8_t bytes[16] = {};
      for (std::size_t word = 0; word * 8 < colon && word < 4; ++word) {
        const auto value = static_cast<std::uint32_t>(std::stoul(local.substr(word * 8, 8), nullptr, 16));
        for (std::size_t b = 0; b < 4; ++b) bytes[word * 4 + b] = static_cast<std::uint8_t>(value >> (8 * b));
      }
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(family, bytes, text, sizeof text);
      found.insert(text);
    }
  }
  return found;
}

// The first IPv4 address of this machine outside loopback, when it has one.
std::optional<std::string> other_ipv4_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// Each case in a process of its own: WebKit starts its inspector server once a process.
struct InspectorCase {
  const char* name;
  const char* variable;
  std::optional<const char*> webdriver;  // TORVANE_WEBDRIVER, when set
  // The variable's value: {port} is a free port, {other} an address of this
  // machine outside loopback (a documentation address when it has none).
  const char* address;
  const char* listens_on;  // where a server listens on that port; "" for nowhere
};

void PrintTo(const InspectorCase& c, std::ostream* out) { *out << c.name; }

class InspectorTest : public ::testing::TestWithParam<InspectorCase> {};

// Only an explicit yes in TORVANE_WEBDRIVER keeps an inspector server, and only
// on a loopback address; otherwise the variable is gone before WebKit starts
// and nothing listens on the port, on any address.
TEST_P(InspectorTest, OnlyATestRunWithTheDriverKeepsALoopbackInspectorServer) {
  const InspectorCase& c = GetParam();
  const int port = free_port();
  const std::string address = fmt::format(fmt::runtime(c.address), fmt::arg("port", port),
                                          fmt::arg("other", other_ipv4_address().value_or("192.0.2.1")));
  test_support::EnvGuard server(c.variable, address);
  test_support::EnvGuard automation("TORVANE_WEBDRIVER",
                                    c.webdriver ? std::optional<std::string>(*c.webdriver) : std::nullopt);
  const bool listens = c.listens_on[0] != '\0';
  const int code = run_with(Builder{}, page_context(), [&](App& app) {
    EXPECT_EQ(std::getenv(c.variable) != nullptr, listens);  // NOLINT(concurrency-mt-unsafe)
    ASSERT_TRUE(wait_page_ready(app));
    if (listens) {
      EXPECT_TRUE(wait_main(app, [&] { return !listening_addresses(port).empty(); }));
      EXPECT_EQ(listening_addresses(port), std::set<std::string>{c.listens_on});
    } else {
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(listening_addresses(port), std::set<std::string>{});
    }
  });
  EXPECT_EQ(code, 0);
}

constexpr const char* kServer = "WEBKIT_INSPECTOR_SERVER";
constexpr const char* kHttpServer = "WEBKIT_INSPECTOR_HTTP_SERVER";
constexpr const char* kLoopback = "127.0.0.1:{port}";

INSTANTIATE_TEST_SUITE_P(
    Environments, InspectorTest,
    ::testing::Values(
        // The switch: off unless it says yes.
        InspectorCase{"Server", kServer, std::nullopt, kLoopback, ""},
        InspectorCase{"HttpServer", kHttpServer, std::nullopt, kLoopback, ""},
        InspectorCase{"HttpServerDriverOff", kHttpServer, "0", kLoopback, ""},
        InspectorCase{"DriverFalse", kServer, "false", kLoopback, ""},
        InspectorCase{"DriverNo", kServer, "no", kLoopback, ""},
        InspectorCase{"DriverOffInCapitals", kHttpServer, "OFF", kLoopback, ""},
        InspectorCase{"DriverUnknownWord", kServer, "enabled", kLoopback, ""},
        InspectorCase{"HttpServerWithDriver", kHttpServer, "1", kLoopback, "127.0.0.1"},
        InspectorCase{"ServerWithDriver", kServer, "1", kLoopback, "127.0.0.1"},
        InspectorCase{"DriverTrueInCapitals", kServer, "TRUE", kLoopback, "127.0.0.1"},
        InspectorCase{"DriverYesWithBlanks", kServer, " yes ", kLoopback, "127.0.0.1"},
        InspectorCase{"DriverOn", kHttpServer, "on", kLoopback, "127.0.0.1"},
        // The address, with the driver: loopback only.
        InspectorCase{"OtherLoopbackAddress", kServer, "1", "127.1.2.3:{port}", "127.1.2.3"},
        InspectorCase{"Ipv6Loopback", kServer, "1", "[::1]:{port}", "::1"},
        InspectorCase{"EveryIpv4Interface", kServer, "1", "0.0.0.0:{port}", ""},
        InspectorCase{"EveryIpv4InterfaceHttp", kHttpServer, "1", "0.0.0.0:{port}", ""},
        InspectorCase{"EveryIpv6Interface", kServer, "1", "[::]:{port}", ""},
        InspectorCase{"EveryIpv6InterfaceUnbracketed", kServer, "1", ":::{port}", ""},
        InspectorCase{"AnAddressOfThisMachine", kServer, "1", "{other}:{port}", ""},
        InspectorCase{"AName", kServer, "1", "localhost:{port}", ""},
        InspectorCase{"NoPort", kServer, "1", "127.0.0.1", ""}),
    [](const ::testing::TestParamInfo<InspectorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace desktop
