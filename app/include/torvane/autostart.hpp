// Start with the system: the framework's autostart entry, or a packaged
// program's start-up task.
//
// The package services (package identity, how this instance was activated, the
// start-up task) sit behind PackagePlatform. Linux gives no program a package
// identity, so there is no implementation here and package_platform() is null;
// the packaged logic below is exercised with a fake.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <desktop/app.hpp>

namespace torvane {

inline constexpr std::string_view kStartupTaskId = "BrisquellStartup";
// GetCurrentPackageFullName's answer when a package identity exists.
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
// The activation kind of an instance started by its start-up task.
inline constexpr std::int32_t kActivationStartupTask = 1020;

enum class StartupTaskState : std::int32_t {
  Disabled = 0,
  DisabledByUser = 1,
  Enabled = 2,
  DisabledByPolicy = 3,
  EnabledByPolicy = 4,
};

// A failed platform call: its result code and the system's message for it.
struct PlatformError {
  std::uint32_t code = 0;
  std::string message;  // empty when the system has none

  // "message (0x80070490)", or "0x80070490" without a message.
  std::string text() const;
};

template <class T>
using PlatformResult = std::expected<T, PlatformError>;

// The package's start-up task; calls that wait do so on the calling thread.
class StartupTask {
 public:
  virtual ~StartupTask() = default;
  virtual PlatformResult<StartupTaskState> state() = 0;
  // Asks for the task to be enabled; gives the state that results.
  virtual PlatformResult<StartupTaskState> request_enable() = 0;
  virtual PlatformResult<void> disable() = 0;
};

class PackagePlatform {
 public:
  virtual ~PackagePlatform() = default;
  // GetCurrentPackageFullName with a length of 0 and no buffer: its result code.
  virtual std::uint32_t package_full_name_probe() = 0;
  // The activation kind of this instance; none when it cannot be read.
  virtual std::optional<std::int32_t> activation_kind() = 0;
  // The package's start-up task with this identifier, once the lookup has completed.
  virtual PlatformResult<std::shared_ptr<StartupTask>> startup_task(std::string_view id) = 0;
};

// The platform's package services; null where the platform has none (Linux).
PackagePlatform* package_platform();

// True when the process runs with a package identity; never on Linux.
bool is_packaged();
bool is_packaged(PackagePlatform* platform);

// The task "BrisquellStartup", or the error text.
std::expected<std::shared_ptr<StartupTask>, std::string> startup_task(PackagePlatform& platform);

// True for Enabled and EnabledByPolicy.
bool counts_as_enabled(StartupTaskState state);

// The page commands, on this platform.
std::expected<bool, std::string> get_autostart(desktop::App& app);
std::expected<bool, std::string> set_autostart(desktop::App& app, bool on);

// The same, given the package services (null: none).
std::expected<bool, std::string> get_autostart(desktop::App& app, PackagePlatform* platform);
std::expected<bool, std::string> set_autostart(desktop::App& app, bool on, PackagePlatform* platform);

}  // namespace torvane
