#include "torvane/logging.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include <spdlog/cfg/helpers.h>
#include <spdlog/details/registry.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace torvane {

namespace {

constexpr const char* kDefaultLogger = "torvane";
// Time stamp (UTC), level, logger name, then the message.
constexpr const char* kPattern = "[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n] %v";

spdlog::color_mode color_mode_from(const char* style) {
  const std::string value = style != nullptr ? style : "";
  if (value == "always") return spdlog::color_mode::always;
  if (value == "never") return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

std::mutex derive_mutex;

}  // namespace

void install_logger() {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
      color_mode_from(std::getenv("TORVANE_LOG_STYLE")));  // NOLINT(concurrency-mt-unsafe)
  auto logger = std::make_shared<spdlog::logger>(kDefaultLogger, std::move(sink));

  std::lock_guard lock(derive_mutex);
  // Loggers derived from an earlier default would keep its sink.
  spdlog::drop_all();
  spdlog::set_default_logger(std::move(logger));
  auto level = spdlog::level::info;
  spdlog::details::registry::instance().set_levels({}, &level);
  // The registry's pattern: loggers derived later take it too.
  spdlog::set_pattern(kPattern, spdlog::pattern_time_type::utc);
  if (const char* filter = std::getenv("TORVANE_LOG")) {  // NOLINT(concurrency-mt-unsafe)
    spdlog::cfg::helpers::load_levels(filter);
  }
}

std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  const std::string name(target);
  if (auto logger = spdlog::get(name)) return logger;
  std::lock_guard lock(derive_mutex);
  if (auto logger = spdlog::get(name)) return logger;
  auto logger = spdlog::default_logger()->clone(name);
  try {
    // Takes the registry's pattern and the level configured for this name.
    spdlog::initialize_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // netcore derives its own logger the same way and may have been first.
    return spdlog::get(name);
  }
  return logger;
}

}  // namespace torvane
