// Driving the page from outside: with TORVANE_WEBDRIVER set, WebKitWebDriver
// attaches to the running program (WebKit's inspector server on loopback) and
// runs scripts in the page of window "main".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace
}  // namespace desktop
