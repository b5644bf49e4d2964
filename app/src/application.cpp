#include "torvane/application.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <app_config/app_config.hpp>
#include <desktop/gtk.hpp>
#include <netcore/storage.hpp>
#include <spdlog/spdlog.h>

#include "torvane/commands.hpp"
#include "torvane/hotkeys.hpp"
#include "torvane/logging.hpp"
#include "torvane/switcher.hpp"
#include "torvane/tray.hpp"
#include "torvane/watcher.hpp"

namespace torvane {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_from_password_database() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
  return std::ranges::find(args, wanted) != args.end();
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  auto home = absolute_env("HOME");
  if (!home) home = home_from_password_database();
  if (!home) return std::nullopt;
  return *home / ".config";
}

netcore::Result<std::filesystem::path> make_config_dir(const std::optional<std::filesystem::path>& base) {
  if (!base) return std::unexpected(netcore::CoreError::invalid("no hay directorio de configuración"));
  auto folder = *base / "Dravelion" / "Torvane" / "config";
  if (auto made = netcore::make_config_folder(folder); !made) return std::unexpected(std::move(made.error()));
  return folder;
}

bool starts_hidden(const std::vector<std::string>& args, PackagePlatform* platform) {
  if (has_arg(args, kMinimizedArg)) return true;
  // An activation that cannot be read counts as a start by the user.
  return is_packaged(platform) && platform->activation_kind() == kActivationStartupTask;
}

desktop::Result<void> setup_application(desktop::App& app, const std::vector<std::string>& args) {
  auto folder = make_config_dir(roaming_app_data());
  if (!folder) return desktop::fail(folder.error().text());
  // Before any save or apply of ours starts, and only in the instance that goes
  // on (a second launch has handed over and ended by now). A save or an apply
  // still running elsewhere holds its file or folder locked and keeps it.
  netcore::remove_save_leftovers(*folder);
  remove_apply_leftovers();

  // Registered before the tray, the shortcuts and the watcher, which all reach for it.
  app.manage(std::make_shared<AppState>(std::move(*folder)));

  if (auto tray = create_tray(app); !tray) return tray;
  (void)register_hotkeys(app);
  if (!start_ssid_watcher(app)) return desktop::fail("no se pudo lanzar el vigilante");

  // The settings' start-minimised flag takes no part here.
  if (!starts_hidden(args, package_platform())) show_main_window(app);
  return {};
}

desktop::Builder& with_held_page_events(desktop::Builder& builder) {
  // A minimised start makes the page only when the window is first shown, and
  // the watcher suggests once per network.
  return builder.hold_event("profile-suggested", {"apply-finished"})
      .hold_event("apply-started", {"apply-finished"});
}

desktop::Builder application_builder(const std::vector<std::string>& args) {
  desktop::Builder builder;
  with_held_page_events(builder);
  builder.with_single_instance(single_instance_callback)
      .with_autostart({std::string(kMinimizedArg)})
      .with_notifications()
      .with_dialogs()
      .with_global_shortcuts(on_global_shortcut)
      .on_setup([args](desktop::App& app) { return setup_application(app, args); })
      .on_window_event(on_window_event)
      .invoke_handler([](desktop::App& app, desktop::Invocation call) {
        // Names only: arguments may hold passwords.
        spdlog::debug("page: {}", call.command());
        return invoke_handler(app, std::move(call));
      });
  return builder;
}

void run_application(const std::vector<std::string>& args) {
  install_logger();
  auto app = desktop::build_gtk_app(application_builder(args), app_config::build_app_context(app_config::page_assets()),
                                    args);
  if (!app) {
    std::fprintf(stderr, "error al iniciar Torvane: %s\n", app.error().text().c_str());
    std::_Exit(1);
  }
  const int code = (*app)->run();
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  // The watcher thread and unfinished applies still use the application; the
  // process ends without taking it down under them.
  std::_Exit(code);
}

}  // namespace torvane
