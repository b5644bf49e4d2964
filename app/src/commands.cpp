// PLACEHOLDER of the integration skeleton: replaced wholesale by the real module
// before anything lands on main.
#include "torvane/commands.hpp"

#include <cstdlib>

namespace torvane {
bool invoke_handler(desktop::App&, desktop::Invocation) { return false; }
}  // namespace torvane
