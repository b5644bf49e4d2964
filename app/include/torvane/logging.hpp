// The process-wide logger: standard error, filter from TORVANE_LOG, colour from
// TORVANE_LOG_STYLE. Installed first by the application; the worker installs none.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace torvane {

void install_logger();

// The logger of one target ("torvane_lib::switcher", "torvane_lib::tray"),
// made from the installed one on first use.
std::shared_ptr<spdlog::logger> target_logger(std::string_view target);

}  // namespace torvane
