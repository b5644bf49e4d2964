// The process-wide logger: standard error, filter from TORVANE_LOG, colour from
// TORVANE_LOG_STYLE. Installed first by the application; the worker installs none.
//
// TORVANE_LOG takes spdlog's level list: a level for every logger and levels per
// logger name, e.g. "warn,netcore::exec=debug" (info when unset).
// TORVANE_LOG_STYLE: "always", "never" or "auto" (colour on a terminal; the default).
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace torvane {

inline constexpr std::string_view kSwitcherTarget = "torvane_lib::switcher";
inline constexpr std::string_view kTrayTarget = "torvane_lib::tray";

// Installs the default logger, replacing any earlier one and what was derived from it.
void install_logger();

// The logger of one target (kSwitcherTarget, kTrayTarget), made from the
// installed one on first use: its sink, its pattern and the level that the
// filter gives that name.
std::shared_ptr<spdlog::logger> target_logger(std::string_view target);

}  // namespace torvane
