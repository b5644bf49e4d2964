// The process-wide logger: what TORVANE_LOG lets through, for which target,
// in which form, and with or without colour.
#include "torvane/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <netcore/exec.hpp>
#include <regex>

#include "test_support/env.hpp"
#include "test_support/scratch.hpp"

namespace torvane {
namespace {

// Standard error goes to a file while it lives.
class StderrCapture {
 public:
  // Flushes stderr so text buffered before the capture is not written into the file. dup keeps the
  // real descriptor to put back later.
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    std::FILE* file = std::fopen((dir_ / "stderr").c_str(), "w");
    ::dup2(::fileno(file), STDERR_FILENO);
    // Closing the FILE leaves descriptor 2 on the file, because dup2 gave it its own copy.
    std::fclose(file);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores first, which flushes what was written into the file before it is read. Later writes
  // go to the real stderr again.
  std::string text() {
    restore();
    return test_support::read_file(dir_ / "stderr");
  }

 private:
  void restore() {
    // saved_ of -1 marks an already restored stream, so text() followed by the destructor restores
    // only once.
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  test_support::ScratchDir dir_;
  int saved_ = -1;
};

class LoggingTest : public ::testing::Test {
 protected:
  // Unsets both variables and reinstalls, so each following test starts from the default logger.
  void TearDown() override {
    env.set("TORVANE_LOG", std::nullopt);
    env.set("TORVANE_LOG_STYLE", std::nullopt);
    install_logger();
  }

  // Installs the logger with this filter (none: unset) and writes one line of
  // each level through the two targets and the root logger, and one command
  // through the core's runner; gives what reached standard error.
  std::string log_everything(const std::optional<std::string>& filter, const char* style = "never") {
    env.set("TORVANE_LOG", filter);
    env.set("TORVANE_LOG_STYLE", style);
    StderrCapture capture;
    // Installed after the redirect, so the logger sees a file on standard error; "auto" style
    // therefore gives no colour.
    install_logger();
    for (std::string_view target : {kSwitcherTarget, kTrayTarget}) {
      auto logger = target_logger(target);
      logger->debug("debug line");
      logger->info("info line");
      logger->warn("warn line");
    }
    spdlog::info("root info");
    (void)netcore::run_command({"/bin/true", {}});
    return capture.text();
  }

  test_support::EnvGuard env;
};

// The lines without their time stamps, one per entry.
std::vector<std::string> stripped(const std::string& text) {
  // Matches a UTC stamp with milliseconds, such as "[2000-01-01T00:00:00.000Z ". The "[" it
  // removes is put back in front of the rest.
  static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    std::smatch m;
    // A line without a stamp is kept with a marker, so the failure shows it.
    lines.push_back(std::regex_search(line, m, stamp) ? "[" + m.suffix().str() : "UNSTAMPED " + line);
    // A text that ends in '\n' leaves start equal to its size, so no empty last entry is added.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST_F(LoggingTest, UnsetFilterWritesInfoAndAboveWithStampLevelAndTarget) {
  EXPECT_EQ(stripped(log_everything(std::nullopt)), (std::vector<std::string>{
                                                        "[info torvane_lib::switcher] info line",
                                                        "[warning torvane_lib::switcher] warn line",
                                                        "[info torvane_lib::tray] info line",
                                                        "[warning torvane_lib::tray] warn line",
                                                        "[info torvane] root info",
                                                    }));
}

TEST_F(LoggingTest, FilterTakesAGlobalLevelAndLevelsPerTarget) {
  struct Case {
    std::string filter;
    std::vector<std::string> lines;
  };
  // A bare level sets every logger and "name=level" overrides one target. "torvane=warn" reaches
  // only the root logger, not the torvane_lib targets, which stay at the default info. Level names
  // are matched regardless of case ("DEBUG").
  const Case cases[] = {
      {"warn",
       {"[warning torvane_lib::switcher] warn line", "[warning torvane_lib::tray] warn line"}},
      {"info,netcore::exec=debug",
       {"[info torvane_lib::switcher] info line", "[warning torvane_lib::switcher] warn line",
        "[info torvane_lib::tray] info line", "[warning torvane_lib::tray] warn line", "[info torvane] root info",
        "[debug netcore::exec] exec: /bin/true"}},
      {"off,torvane_lib::tray=debug",
       {"[debug torvane_lib::tray] debug line", "[info torvane_lib::tray] info line",
        "[warning torvane_lib::tray] warn line"}},
      {"torvane_lib::switcher=warn",
       {"[warning torvane_lib::switcher] warn line", "[info torvane_lib::tray] info line",
        "[warning torvane_lib::tray] warn line", "[info torvane] root info"}},
      {"DEBUG",
       {"[debug torvane_lib::switcher] debug line", "[info torvane_lib::switcher] info line",
        "[warning torvane_lib::switcher] warn line", "[debug torvane_lib::tray] debug line",
        "[info torvane_lib::tray] info line", "[warning torvane_lib::tray] warn line", "[info torvane] root info",
        "[debug netcore::exec] exec: /bin/true"}},
      // An unknown level is ignored; the rest of the list still counts.
      {"loud,torvane=warn", {"[info torvane_lib::switcher] info line", "[warning torvane_lib::switcher] warn line",
                             "[info torvane_lib::tray] info line", "[warning torvane_lib::tray] warn line"}},
  };
  for (const Case& c : cases) EXPECT_EQ(stripped(log_everything(c.filter)), c.lines) << c.filter;
}

TEST_F(LoggingTest, StyleChoosesColour) {
  // Only "always" colours the output; "auto" sees a file, and an empty value behaves like "never".
  const std::pair<const char*, bool> cases[] = {{"always", true}, {"never", false}, {"auto", false}, {"", false}};
  for (const auto& [style, coloured] : cases) {
    const std::string text = log_everything(std::nullopt, style);
    // Colour is detected by the ESC "[" that starts an ANSI sequence.
    EXPECT_EQ(text.find("\x1b[") != std::string::npos, coloured) << style;
    EXPECT_NE(text.find("info line"), std::string::npos) << style;
  }
}

// A reinstalled logger replaces the targets derived from the earlier one.
TEST_F(LoggingTest, TargetsFollowAReinstall) {
  (void)log_everything("debug");
  // An "error" filter after a "debug" install lets nothing through, so no target keeps the earlier
  // level.
  EXPECT_EQ(stripped(log_everything("error")), std::vector<std::string>{});
  auto first = target_logger(kSwitcherTarget);
  // Within one install, repeated calls for a target give the same logger.
  EXPECT_EQ(first, target_logger(kSwitcherTarget));
}

}  // namespace
}  // namespace torvane
