// Start with the system, end to end: the page of the running program turns it
// on (driven through WebKitWebDriver), the entry that results is a valid desktop
// entry, and what it starts is the program, hidden in the tray.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "program_support.hpp"
#include "test_support/loopback_http.hpp"

namespace torvane {
namespace {

using namespace gui_testing;
using test_support::loopback_http::free_port;
using test_support::loopback_http::http;

// A WebDriver session on the page of the running program.
class PageDriver {
 public:
  explicit PageDriver(int inspector_port)
      : port_(free_port()),
        driver_({"WebKitWebDriver", "--target=127.0.0.1:" + std::to_string(inspector_port),
                 "--port=" + std::to_string(port_)}) {
    static const std::regex id(R"re("sessionId"\s*:\s*"([^"]+)")re");
    for (int i = 0; i < 300 && base_.empty(); ++i) {
      std::this_thread::sleep_for(100ms);
      const auto reply = http(port_, "POST", "/session", R"({"capabilities":{"alwaysMatch":{}}})");
      std::smatch m;
      if (reply && std::regex_search(*reply, m, id)) base_ = "/session/" + m[1].str();
    }
  }
  ~PageDriver() {
    if (!base_.empty()) http(port_, "DELETE", base_);
  }
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;

  bool attached() const { return !base_.empty(); }

  // A page command through the page's bridge; gives the driver's reply body.
  std::string invoke(const std::string& command, const std::string& args_json) {
    const std::string script = "const done = arguments[arguments.length - 1]; window.__TORVANE__.invoke('" +
                               command + "', " + args_json + ").then(done, (e) => done('error: ' + e));";
    std::string escaped;
    for (char c : script) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    return http(port_, "POST", base_ + "/execute/async", R"({"script":")" + escaped + R"(","args":[]})")
        .value_or("no reply");
  }

 private:
  int port_;
  Process driver_;
  std::string base_;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program; gives its exit code and everything it wrote.
std::pair<int, std::string> run_captured(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(AutostartEntryTest, ThePagesSwitchWritesAValidEntryThatStartsTheProgramHidden) {
  XView x;
  ASSERT_TRUE(x.open()) << "needs a display: run under test-support/run-graphical";
  Process tray_host(kTrayHost);
  const char* config_home = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
  ASSERT_NE(config_home, nullptr);
  const std::filesystem::path entry = std::filesystem::path(config_home) / "autostart" / "com.dravelion.torvane.desktop";

  std::string exec_line;
  {
    const int inspector = free_port();
    Process program({kProgram, "--minimized"},
                    {"TORVANE_WEBDRIVER=1", "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector)});
    ASSERT_TRUE(eventually([&] { return x.tray_icons() == 1; }));
    PageDriver page(inspector);
    ASSERT_TRUE(page.attached()) << "no answer from WebKitWebDriver";

    EXPECT_EQ(page.invoke("get_autostart", "{}"), R"({"value":false})");
    EXPECT_EQ(page.invoke("set_autostart", "{ on: true }"), R"({"value":true})");
    EXPECT_EQ(page.invoke("get_autostart", "{}"), R"({"value":true})");
    ASSERT_TRUE(std::filesystem::exists(entry));

    const auto [code, complaints] = run_captured("desktop-file-validate '" + entry.string() + "'");
    EXPECT_EQ(code, 0) << complaints;
    EXPECT_EQ(complaints, "");

    std::smatch m;
    const std::string text = read_text(entry);
    static const std::regex exec("(^|\n)Exec=([^\n]*)\n");
    ASSERT_TRUE(std::regex_search(text, m, exec)) << text;
    exec_line = m[2].str();
    EXPECT_EQ(exec_line, kProgram + " --minimized");

    // Turned off and on again through the page: the entry goes and comes back.
    EXPECT_EQ(page.invoke("set_autostart", "{ on: false }"), R"({"value":false})");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(page.invoke("set_autostart", "{ on: true }"), R"({"value":true})");
    EXPECT_TRUE(std::filesystem::exists(entry));
  }
  ASSERT_TRUE(eventually([&] { return x.tray_icons() == 0; }));

  // What a session start would do with the entry: run its command line.
  std::vector<std::string> argv;
  std::istringstream words(exec_line);
  for (std::string word; words >> word;) argv.push_back(word);
  Process started(argv);
  EXPECT_TRUE(eventually([&] { return x.tray_icons() == 1; }));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(x.main_window_mapped());
  EXPECT_TRUE(started.running());
}

}  // namespace
}  // namespace torvane
