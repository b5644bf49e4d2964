// PLACEHOLDER of the integration skeleton: replaced wholesale by the real module
// before anything lands on main.
#include "torvane/hotkeys.hpp"

#include <cstdlib>

namespace torvane {
std::vector<std::string> register_hotkeys(desktop::App&) { return {}; }
void on_global_shortcut(desktop::App&, const desktop::Shortcut&, desktop::ShortcutState) { std::abort(); }
}  // namespace torvane
