// PLACEHOLDER of the integration skeleton: replaced wholesale by the real module
// before anything lands on main.
#include "torvane/tray.hpp"

#include <cstdlib>

namespace torvane {
desktop::Result<void> create_tray(desktop::App&) { std::abort(); }
desktop::Result<desktop::Menu> build_tray_menu(desktop::App&) { std::abort(); }
void refresh_tray(desktop::App&) {}
std::optional<netcore::Profile> find_active_profile(std::vector<netcore::Profile>, const netcore::Uuid&) { std::abort(); }
void on_tray_menu_event(desktop::App&, const desktop::MenuEvent&) { std::abort(); }
void on_tray_icon_event(desktop::App&, const desktop::TrayIconEvent&) { std::abort(); }
}  // namespace torvane
