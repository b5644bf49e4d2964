// Driving the page from outside: with TORVANE_WEBDRIVER set, WebKitWebDriver
// attaches to the running program (WebKit's inspector server on loopback) and
// runs scripts in the page of window "main".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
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

bool something_listens(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// Each case in a process of its own: WebKit starts its inspector server once a process.
struct InspectorCase {
  const char* name;
  const char* variable;                  // set to 127.0.0.1 and a free port
  std::optional<const char*> webdriver;  // TORVANE_WEBDRIVER, when set
  bool listens;
};

void PrintTo(const InspectorCase& c, std::ostream* out) { *out << c.name; }

class InspectorTest : public ::testing::TestWithParam<InspectorCase> {};

// Without TORVANE_WEBDRIVER no inspector server listens, whatever the
// environment asks; the variables are gone before WebKit starts.
TEST_P(InspectorTest, OnlyATestRunWithTheDriverKeepsTheInspectorServer) {
  const InspectorCase& c = GetParam();
  const int port = free_port();
  test_support::EnvGuard server(c.variable, "127.0.0.1:" + std::to_string(port));
  test_support::EnvGuard automation("TORVANE_WEBDRIVER",
                                    c.webdriver ? std::optional<std::string>(*c.webdriver) : std::nullopt);
  const int code = run_with(Builder{}, page_context(), [&](App& app) {
    EXPECT_EQ(std::getenv(c.variable) != nullptr, c.listens);  // NOLINT(concurrency-mt-unsafe)
    ASSERT_TRUE(wait_page_ready(app));
    if (c.listens) {
      EXPECT_TRUE(wait_main(app, [&] { return something_listens(port); }));
    } else {
      std::this_thread::sleep_for(1s);
      EXPECT_FALSE(something_listens(port));
    }
  });
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, InspectorTest,
    ::testing::Values(InspectorCase{"Server", "WEBKIT_INSPECTOR_SERVER", std::nullopt, false},
                      InspectorCase{"HttpServer", "WEBKIT_INSPECTOR_HTTP_SERVER", std::nullopt, false},
                      InspectorCase{"HttpServerDriverOff", "WEBKIT_INSPECTOR_HTTP_SERVER", "0", false},
                      InspectorCase{"HttpServerWithDriver", "WEBKIT_INSPECTOR_HTTP_SERVER", "1", true},
                      InspectorCase{"ServerWithDriver", "WEBKIT_INSPECTOR_SERVER", "1", true}),
    [](const ::testing::TestParamInfo<InspectorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace desktop
