/*
 * Answers the page's autostart commands by one of two routes: when the package services report a
 * package identity, through the start-up task named by kStartupTaskId; otherwise through the
 * framework's autostart entry. The one-argument forms pass package_platform(), which is null here,
 * so they always take the framework route. Every platform or framework failure reaches the page as
 * its text.
 */
#include "torvane/autostart.hpp"

#include <fmt/format.h>

namespace torvane {

namespace {

// A state's answer: whether it counts as enabled, or the platform's error text.
std::expected<bool, std::string> enabled_answer(const PlatformResult<StartupTaskState>& state) {
  if (!state) return std::unexpected(state.error().text());
  return counts_as_enabled(*state);
}

}  // namespace

// The code is always eight upper-case hex digits: code 1168 with no message gives "0x00000490".
std::string PlatformError::text() const {
  if (message.empty()) return fmt::format("0x{:08X}", code);
  return fmt::format("{} (0x{:08X})", message, code);
}

// Linux gives no program a package identity.
PackagePlatform* package_platform() { return nullptr; }

// A null platform is never packaged, and any probe result other than kErrorInsufficientBuffer
// counts as unpackaged.
bool is_packaged(PackagePlatform* platform) {
  return platform != nullptr && platform->package_full_name_probe() == kErrorInsufficientBuffer;
}

bool is_packaged() { return is_packaged(package_platform()); }

std::expected<std::shared_ptr<StartupTask>, std::string> startup_task(PackagePlatform& platform) {
  auto task = platform.startup_task(kStartupTaskId);
  if (!task) return std::unexpected(task.error().text());
  return std::move(*task);
}

bool counts_as_enabled(StartupTaskState state) {
  return state == StartupTaskState::Enabled || state == StartupTaskState::EnabledByPolicy;
}

std::expected<bool, std::string> get_autostart(desktop::App& app) { return get_autostart(app, package_platform()); }

std::expected<bool, std::string> set_autostart(desktop::App& app, bool on) {
  return set_autostart(app, on, package_platform());
}

std::expected<bool, std::string> get_autostart(desktop::App& app, PackagePlatform* platform) {
  if (is_packaged(platform)) {
    auto task = startup_task(*platform);
    if (!task) return std::unexpected(task.error());
    return enabled_answer((*task)->state());
  }
  auto enabled = app.autostart_is_enabled();
  if (!enabled) return std::unexpected(enabled.error().text());
  return *enabled;
}

std::expected<bool, std::string> set_autostart(desktop::App& app, bool on, PackagePlatform* platform) {
  if (is_packaged(platform)) {
    auto task = startup_task(*platform);
    if (!task) return std::unexpected(task.error());
    // Enabling answers with the state that the request produced, so a task that the user or a
    // policy keeps disabled answers false rather than failing.
    if (on) return enabled_answer((*task)->request_enable());
    // Disabling answers false at once; the state is not read again.
    if (auto done = (*task)->disable(); !done) return std::unexpected(done.error().text());
    return false;
  }
  // The framework route answers the requested value once the call succeeds; it does not read the
  // entry again.
  auto done = on ? app.autostart_enable() : app.autostart_disable();
  if (!done) return std::unexpected(done.error().text());
  return on;
}

}  // namespace torvane
