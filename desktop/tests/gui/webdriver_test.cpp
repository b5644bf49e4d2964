// Driving the page from outside: with TORVANE_WEBDRIVER set, WebKitWebDriver
// attaches to the running program (WebKit's inspector server on loopback) and
// runs scripts in the page of window "main".
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "desktop/gtk.hpp"
#include "gui_support.hpp"
#include "json/json.hpp"
#include "test_support.hpp"

namespace desktop {
namespace {

using namespace gui_testing;

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One HTTP/1.1 request to the driver on loopback; gives the response body.
std::optional<std::string> http(int port, const std::string& method, const std::string& path,
                                const std::string& body = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const auto split = response.find("\r\n\r\n");
  if (split == std::string::npos) return std::nullopt;
  return response.substr(split + 4);
}

const ::json::Value* value_of(const ::json::Value& reply) { return reply.find("value"); }

TEST(WebDriverTest, TheDriverAttachesAndRunsScriptsInThePage) {
  const int inspector = free_port();
  testing::ScopedEnv automation("TORVANE_WEBDRIVER", "1");
  testing::ScopedEnv server("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector));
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
