// PLACEHOLDER of the integration skeleton: replaced wholesale by the real module
// before anything lands on main.
#include "torvane/autostart.hpp"

#include <cstdlib>

namespace torvane {
std::expected<bool, std::string> get_autostart(desktop::App&) { std::abort(); }
std::expected<bool, std::string> set_autostart(desktop::App&, bool) { std::abort(); }
}  // namespace torvane
