// The tray application: start-up, the setup hook, the shared application state
// and the main window's behaviour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <desktop/app.hpp>
#include <netcore/error.hpp>
#include <netcore/model.hpp>

#include "torvane/guarded.hpp"

namespace torvane {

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
};

// The state registered at setup; null before (and in tests that do not set up).
std::shared_ptr<AppState> app_state(desktop::App& app);

// Builds and runs the application; gives the process's exit code.
int run_application(const std::vector<std::string>& args);

// The setup hook; `args` is the command line of this launch.
desktop::Result<void> setup_application(desktop::App& app, const std::vector<std::string>& args);

void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event);
void single_instance_callback(desktop::App& app, std::vector<std::string> args, std::string cwd);
void show_main_window(desktop::App& app);
bool is_packaged();

}  // namespace torvane
