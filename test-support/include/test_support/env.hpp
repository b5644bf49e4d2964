// Environment variables set for one test and put back afterwards, so a test
// leaves nothing behind for the tests after it in the same process.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace test_support {

class EnvGuard {
 public:
  EnvGuard() = default;
  // One variable, for the life of the guard.
  EnvGuard(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard();

  // Sets `name`, or removes it when `value` is none.
  void set(const std::string& name, const std::optional<std::string>& value);
  // Puts a folder in front of PATH.
  void prepend_path(const std::filesystem::path& folder);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace test_support
