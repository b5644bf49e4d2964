// The main window's behaviour: brought forward by the tray and a second launch,
// only hidden when closed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <desktop/app.hpp>

namespace torvane {

inline constexpr std::string_view kMainWindow = "main";

void on_window_event(desktop::App& app, desktop::Window& window, desktop::WindowEvent& event);
void single_instance_callback(desktop::App& app, std::vector<std::string> args, std::string cwd);
void show_main_window(desktop::App& app);

}  // namespace torvane
