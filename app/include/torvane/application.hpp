// The tray application: start-up, the setup hook, the shared application state
// and the main window's behaviour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <desktop/app.hpp>
#include <netcore/error.hpp>
#include <netcore/model.hpp>

#include "torvane/guarded.hpp"

namespace torvane {

class PackagePlatform;

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kMinimizedArg = "--minimized";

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

// Installs the logger, builds the application on the display and runs it until
// it is asked to exit; the process ends here, with that code or a start-up failure.
[[noreturn]] void run_application(const std::vector<std::string>& args);

// The plug-ins and hooks of the application, in the order they are registered.
desktop::Builder application_builder(const std::vector<std::string>& args);

// The page events that a page made later could not rebuild from get_status,
// held while no page listens: the last suggestion and an apply under way, both
// dropped when an apply finishes, as the page itself would drop them.
desktop::Builder& with_held_page_events(desktop::Builder& builder);

// The setup hook; `args` is the command line of this launch.
desktop::Result<void> setup_application(desktop::App& app, const std::vector<std::string>& args);

// The user's folder for application settings: $XDG_CONFIG_HOME when it is set
// and absolute, else the home folder ($HOME, else the password database) with
// ".config"; none when neither can be found.
std::optional<std::filesystem::path> roaming_app_data();

// The configuration folder under `base` (Dravelion/Torvane/config), created with
// its parents. No base: Invalid "no hay directorio de configuración".
netcore::Result<std::filesystem::path> make_config_dir(const std::optional<std::filesystem::path>& base);

// Whether setup leaves the main window hidden: "--minimized" among the
// arguments, or a packaged instance started by its start-up task.
bool starts_hidden(const std::vector<std::string>& args, PackagePlatform* platform);

void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event);
void single_instance_callback(desktop::App& app, std::vector<std::string> args, std::string cwd);
void show_main_window(desktop::App& app);

// True when the process runs with a package identity; never on Linux.
bool is_packaged();
bool is_packaged(PackagePlatform* platform);

}  // namespace torvane
