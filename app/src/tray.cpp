#include "torvane/tray.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <netcore/storage.hpp>
#include <string>
#include <utility>

#include "torvane/logging.hpp"
#include "torvane/main_window.hpp"
#include "torvane/shown_name.hpp"
#include "torvane/state.hpp"
#include "torvane/switcher.hpp"

namespace torvane {
namespace {

constexpr std::string_view kProductName = "Torvane";
constexpr std::string_view kProfileIdPrefix = "profile:";
constexpr std::size_t kMaxProfileEntries = 15;

std::string profile_label(const netcore::Profile& profile) {
  if (const auto* fixed = profile.ipv4.mode.get<netcore::Ipv4Config::Static>()) {
    return fmt::format("{}  \u00b7  {}", shown_name(profile.name), fixed->address.to_string());
  }
  return fmt::format("{}  \u00b7  DHCP", shown_name(profile.name));
}

// A text the parser refuses (the empty one too) simply gives no accelerator.
std::optional<desktop::Accelerator> profile_accelerator(const netcore::Profile& profile) {
  if (!profile.hotkey) return std::nullopt;
  auto parsed = desktop::parse_accelerator(*profile.hotkey);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The SSID lock is held only for the copy. Whoever runs a nearby access point
// chooses the SSID: it is shown as a profile's name is.
std::string header_text(AppState& state) {
  std::optional<std::string> ssid;
  if (auto guard = state.current_ssid.lock()) ssid = **guard;
  return ssid ? "Wi-Fi: " + shown_name(*ssid) : std::string(kProductName);
}

// What the menu and the tooltip are made from, read once per rebuild. An
// unreadable file reads as an empty list and as no active profile.
struct StoredState {
  std::vector<netcore::Profile> profiles;
  std::optional<netcore::Uuid> active;
};

StoredState read_stored(const AppState& state) {
  StoredState stored;
  stored.profiles = netcore::load_profiles(state.config_dir).value_or(std::vector<netcore::Profile>{});
  if (auto settings = netcore::load_settings(state.config_dir)) stored.active = settings->active_profile;
  return stored;
}

desktop::Menu menu_of(AppState& state, const StoredState& stored) {
  using desktop::MenuEntry;
  desktop::Menu menu;
  auto& entries = menu.entries;
  entries.push_back(MenuEntry::item("header", header_text(state), false));
  entries.push_back(MenuEntry::separator());
  if (stored.profiles.empty()) entries.push_back(MenuEntry::item("open", "Crear un perfil…"));
  const std::size_t shown = std::min(stored.profiles.size(), kMaxProfileEntries);
  for (std::size_t i = 0; i < shown; ++i) {
    const netcore::Profile& profile = stored.profiles[i];
    entries.push_back(MenuEntry::check(fmt::format("{}{}", kProfileIdPrefix, profile.id.to_string()),
                                       profile_label(profile), true, stored.active == profile.id,
                                       profile_accelerator(profile)));
  }
  entries.push_back(MenuEntry::separator());
  entries.push_back(MenuEntry::item("diagnose", "Diagnóstico rápido"));
  entries.push_back(MenuEntry::item("open", "Abrir Torvane"));
  entries.push_back(MenuEntry::separator());
  entries.push_back(MenuEntry::item("quit", "Salir"));
  return menu;
}

std::string tooltip_of(const StoredState& stored) {
  if (!stored.active) return std::string(kProductName);
  auto active = find_active_profile(stored.profiles, *stored.active);
  if (!active) return std::string(kProductName);
  return fmt::format("{} \u00b7 {}", kProductName, shown_name(active->name));
}

}  // namespace

desktop::Result<void> create_tray(desktop::App& app) {
  auto menu = build_tray_menu(app);
  if (!menu) return std::unexpected(menu.error());
  const auto& icon = app.default_window_icon();
  if (!icon) return desktop::fail("falta icono");

  desktop::TrayIconOptions options;
  options.id = std::string(kTrayId);
  options.icon = *icon;
  options.tooltip = std::string(kProductName);
  options.menu = std::move(*menu);
  options.menu_on_left_click = true;
  options.on_menu_event = on_tray_menu_event;
  options.on_icon_event = on_tray_icon_event;
  auto created = app.create_tray_icon(std::move(options));
  if (!created) return std::unexpected(created.error());
  // Every apply ends by rebuilding the tray (its check mark, its tooltip).
  if (auto state = app_state(app)) state->after_apply.set(refresh_tray);
  return {};
}

desktop::Result<desktop::Menu> build_tray_menu(desktop::App& app) {
  auto state = state_of(app);
  if (!state) return desktop::fail(state.error());
  return menu_of(**state, read_stored(**state));
}

void refresh_tray(desktop::App& app) {
  // The framework's list of icons is locked only for this lookup.
  auto tray = app.tray_by_id(kTrayId);
  if (!tray) return;

  auto logger = target_logger(kTrayTarget);
  auto state = state_of(app);
  std::string tooltip(kProductName);
  if (state) {
    // The menu and the tooltip come from one reading of the files.
    const StoredState stored = read_stored(**state);
    (void)tray->set_menu(menu_of(**state, stored));
    tooltip = tooltip_of(stored);
  } else if (logger) {
    logger->warn("no se pudo reconstruir el menú: {}", state.error());
  }
  if (logger) logger->debug("descripción de la bandeja: {}", tooltip);
  (void)tray->set_tooltip(std::move(tooltip));
}

std::optional<netcore::Profile> find_active_profile(const std::vector<netcore::Profile>& profiles,
                                                    const netcore::Uuid& id) {
  auto found = std::ranges::find(profiles, id, &netcore::Profile::id);
  if (found == profiles.end()) return std::nullopt;
  return *found;
}

void on_tray_menu_event(desktop::App& app, const desktop::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    app.exit(0);
  } else if (id == "diagnose") {
    show_main_window(app);
    (void)app.emit("navigate", R"("diagnostics")");
  } else if (id.starts_with(kProfileIdPrefix)) {
    // Whether the profile still exists is the switcher's to say.
    if (auto profile = netcore::Uuid::parse(std::string_view(id).substr(kProfileIdPrefix.size()))) {
      spawn_apply(app, *profile, "tray");
    }
  }
}

void on_tray_icon_event(desktop::App& app, const desktop::TrayIconEvent& event) {
  if (event.kind == desktop::TrayIconEvent::Kind::DoubleClick && event.button == desktop::MouseButton::Left) {
    show_main_window(app);
  }
}

}  // namespace torvane
