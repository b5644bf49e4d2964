/*
 * EnvGuard saves each variable's earlier value, or its absence, the first time the guard touches
 * it. Its destructor puts every saved value back.
 */
#include "test_support/env.hpp"

#include <cstdlib>

namespace test_support {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  } else {
    ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
  }
}

std::optional<std::string> get(const std::string& name) {
  const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) put(name, value);
}

void EnvGuard::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first save counts, so setting a variable twice still restores what it held before the
  // guard.
  if (!saved_.contains(name)) saved_[name] = get(name);
  put(name, value);
}

void EnvGuard::prepend_path(const std::filesystem::path& folder) {
  // An unset or empty PATH becomes just the folder, with no stray colon.
  const auto old = get("PATH");
  set("PATH", folder.string() + (old && !old->empty() ? ":" + *old : std::string()));
}

}  // namespace test_support
