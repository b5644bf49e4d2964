// PLACEHOLDER of the integration skeleton: replaced wholesale by the real module
// before anything lands on main.
#include "torvane/logging.hpp"

#include <cstdlib>

namespace torvane {
void install_logger() {}
std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  auto logger = spdlog::get(std::string(target));
  if (logger) return logger;
  logger = spdlog::default_logger()->clone(std::string(target));
  spdlog::register_logger(logger);
  return logger;
}
}  // namespace torvane
