// The tray application at the top of the back end: start-up and the setup hook,
// which wire every module below.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <desktop/app.hpp>
#include <netcore/error.hpp>

#include "torvane/autostart.hpp"
#include "torvane/main_window.hpp"
#include "torvane/state.hpp"

namespace torvane {

inline constexpr std::string_view kMinimizedArg = "--minimized";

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

}  // namespace torvane
