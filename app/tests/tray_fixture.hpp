// The application on the headless double with its state, the tray icon and the
// shortcut handler, as setup leaves them; profiles and settings in a scratch
// folder; fake whoami and netsh so that an apply runs in process against fakes.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <app_config/app_config.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <desktop/headless.hpp>
#include <functional>
#include <future>
#include <memory>
#include <netcore/storage.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/env.hpp"
#include "test_support/scratch.hpp"
#include "torvane/hotkeys.hpp"
#include "torvane/logging.hpp"
#include "torvane/state.hpp"
#include "torvane/tray.hpp"

namespace torvane::testing {

inline netcore::Uuid uuid(int n) {
  return netcore::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)).value();
}

inline netcore::Profile dhcp_profile(int n, std::string name,
                                     std::optional<std::string> hotkey = std::nullopt) {
  netcore::Profile p;
  p.id = uuid(n);
  p.name = std::move(name);
  p.adapter = "eth0";
  p.ipv4.mode = netcore::Ipv4Config::Dhcp{};
  p.dns.mode = netcore::DnsConfig::Auto{};
  p.hotkey = std::move(hotkey);
  return p;
}

inline netcore::Profile static_profile(int n, std::string name, std::string_view address,
                                       std::optional<std::string> hotkey = std::nullopt) {
  netcore::Profile p = dhcp_profile(n, std::move(name), std::move(hotkey));
  p.ipv4.mode = netcore::Ipv4Config::Static{*netcore::Ipv4Addr::parse(address), 24,
                                            netcore::Ipv4Addr::parse("192.168.1.1")};
  return p;
}

// whoami reports the high integrity level, so an apply runs the fake netsh in
// process; netsh records each call in "calls" beside it.
inline void write_fake_apply_programs(const std::filesystem::path& folder) {
  test_support::write_script(folder / "whoami",
                             "echo 'Mandatory Label\\High Mandatory Level S-1-16-12288'\n");
  test_support::write_fake_netsh(folder);
}

// Marks the lock broken the way a failing holder does: its scope is left by an exception.
template <class T>
void break_lock(Guarded<T>& guarded) {
  try {
    auto held = guarded.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Lines written to one logger's target while this lives, as "level text".
class LogCapture {
 public:
  explicit LogCapture(std::string_view target) : logger_(target_logger(target)) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const { return lines_.str(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::ostringstream lines_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

class TrayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.start());
    app.manage(state);
    ASSERT_TRUE(create_tray(app));
  }

  static desktop::Builder builder() {
    desktop::Builder b;
    b.with_notifications().with_global_shortcuts(on_global_shortcut);
    return b;
  }

  void save(const std::vector<netcore::Profile>& profiles) const {
    ASSERT_TRUE(netcore::save_profiles(dir.path(), profiles));
  }
  void set_active(std::optional<netcore::Uuid> id) const {
    netcore::Settings settings;
    settings.active_profile = id;
    ASSERT_TRUE(netcore::save_settings(dir.path(), settings));
  }
  std::vector<desktop::MenuEntry> menu() const { return app.tray(kTrayId)->menu().entries; }
  std::string tooltip() const { return app.tray(kTrayId)->tooltip(); }

  void use_fake_programs() {
    write_fake_apply_programs(programs.path());
    path_guard.prepend_path(programs.path());
  }
  std::string netsh_calls() const { return test_support::read_file(programs / "calls"); }
  // Pumps until the history holds `n` entries (an apply ends with its entry, then the tray).
  bool wait_for_history(std::size_t n) {
    return app.pump_until(
        [&] {
          auto history = netcore::load_history(dir.path());
          return history && history->size() >= n;
        },
        std::chrono::seconds(20));
  }

  // Runs `work` on the pool while the main thread runs `turn` and its queue by
  // turns. A lock held across a wait for the main thread would hang both: the
  // watchdog then ends the test program with a message instead.
  template <class F>
  auto run_on_pool_while(F work, const std::function<void()>& turn) {
    auto done = app.spawn_blocking_task(std::move(work));
    std::atomic<bool> finished = false;
    std::thread watchdog([&finished] {
      for (int i = 0; i < 1000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (finished) return;
      std::fputs("deadlock: the pool task and the main thread wait for each other\n", stderr);
      test_support::end_child(1);
    });
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      turn();
      app.pump();
    }
    finished = true;
    watchdog.join();
    return done.get().value();
  }

  test_support::ScratchDir dir;
  test_support::ScratchDir programs;
  test_support::EnvGuard path_guard;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(dir.path());
  desktop::HeadlessApp app{builder(), app_config::build_app_context(app_config::page_assets())};
};

}  // namespace torvane::testing
