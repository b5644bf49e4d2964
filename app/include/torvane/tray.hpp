// The tray icon "main" and its menu.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <desktop/app.hpp>
#include <netcore/model.hpp>

namespace torvane {

inline constexpr std::string_view kTrayId = "main";

// Creates the tray icon with the menu of build_tray_menu (setup only).
desktop::Result<void> create_tray(desktop::App& app);

desktop::Result<desktop::Menu> build_tray_menu(desktop::App& app);
// Rebuilds the menu and the tooltip; every failure is handled inside.
void refresh_tray(desktop::App& app);
std::optional<netcore::Profile> find_active_profile(const std::vector<netcore::Profile>& profiles, const netcore::Uuid& id);

void on_tray_menu_event(desktop::App& app, const desktop::MenuEvent& event);
void on_tray_icon_event(desktop::App& app, const desktop::TrayIconEvent& event);

}  // namespace torvane
