// The application's shared state, at the bottom of the back end: what every
// handler, command and thread reaches through the application handle.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <desktop/app.hpp>
#include <netcore/model.hpp>

#include "torvane/guarded.hpp"

namespace torvane {

// A call that a module makes into one above it, set by that module once it
// exists; until then a call does nothing.
class Seam {
 public:
  void set(std::function<void(desktop::App&)> fn) {
    std::lock_guard lock(mutex_);
    fn_ = std::move(fn);
  }
  // Runs without the seam's lock held.
  void operator()(desktop::App& app) const {
    std::function<void(desktop::App&)> fn;
    {
      std::lock_guard lock(mutex_);
      fn = fn_;
    }
    if (fn) fn(app);
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(desktop::App&)> fn_;
};

// The one state of the process, owned by the framework from setup until exit.
struct AppState {
  explicit AppState(std::filesystem::path folder) : config_dir(std::move(folder)) {}

  const std::filesystem::path config_dir;
  // Registered shortcut id -> profile id.
  Guarded<std::map<std::uint32_t, netcore::Uuid>> hotkeys;
  // The Wi-Fi network the computer is on, as the watcher last saw it.
  Guarded<std::optional<std::string>> current_ssid;
  // Held by the switcher for the whole of one apply; guards nothing.
  Guarded<std::monostate> apply_lock;
  // The switcher's one way up to the tray, whose entries apply through the
  // switcher: the end of every apply rebuilds the tray, once the tray has
  // set this when it was made.
  Seam after_apply;
};

// The state registered at setup; null before (and in tests that do not set up).
std::shared_ptr<AppState> app_state(desktop::App& app);

// The same, or the text for its absence (only a test that does not register it lacks it).
std::expected<std::shared_ptr<AppState>, std::string> state_of(desktop::App& app);

}  // namespace torvane
