// PLACEHOLDER of the integration skeleton: replaced wholesale by the real module
// before anything lands on main.
#include "torvane/watcher.hpp"

#include <cstdlib>

namespace torvane {
std::optional<std::string> parse_wlan_ssid(std::string_view) { std::abort(); }
bool start_ssid_watcher(desktop::App&) { return true; }
void ssid_watcher_loop(desktop::App&) { std::abort(); }
}  // namespace torvane
