// PLACEHOLDER of the integration skeleton: replaced wholesale by the real module
// before anything lands on main.
#include "torvane/application.hpp"

#include <cstdlib>

namespace torvane {
std::shared_ptr<AppState> app_state(desktop::App& app) { return app.try_state<AppState>(); }
int run_application(const std::vector<std::string>&) { std::abort(); }
desktop::Result<void> setup_application(desktop::App&, const std::vector<std::string>&) { std::abort(); }
void on_window_event(desktop::App&, desktop::Window&, desktop::WindowEvent&) { std::abort(); }
void single_instance_callback(desktop::App&, std::vector<std::string>, std::string) { std::abort(); }
void show_main_window(desktop::App&) { std::abort(); }
bool is_packaged() { return false; }
}  // namespace torvane
