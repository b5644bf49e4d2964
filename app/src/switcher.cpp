// PLACEHOLDER of the integration skeleton: replaced wholesale by the real module
// before anything lands on main.
#include "torvane/switcher.hpp"

#include <cstdlib>

namespace torvane {
std::expected<void, std::string> switcher_apply(desktop::App&, const netcore::Uuid&, std::string_view) { std::abort(); }
std::expected<void, std::string> apply_profile_task(desktop::App&, const netcore::Uuid&) { std::abort(); }
void spawn_apply(desktop::App&, netcore::Uuid, std::string) { std::abort(); }
void apply_in_background(desktop::App&, const netcore::Uuid&, const std::string&) { std::abort(); }
}  // namespace torvane
