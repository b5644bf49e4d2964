// Start with the system: the framework's autostart entry, or a packaged
// program's start-up task.
#pragma once

#include <expected>
#include <string>

#include <desktop/app.hpp>

namespace torvane {

std::expected<bool, std::string> get_autostart(desktop::App& app);
std::expected<bool, std::string> set_autostart(desktop::App& app, bool on);

}  // namespace torvane
