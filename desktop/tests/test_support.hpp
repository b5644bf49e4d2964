// A small application context for the framework's own tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/context.hpp"

namespace desktop::testing {

// Builds a context with one hidden, centred window labelled "main" and a permission list that
// grants each listed event, dialog, app and window command to that window only; a test that needs
// other commands or windows adds them to the returned copy.
inline Context test_context() {
  Context ctx;
  ctx.config.product_name = "Torvane";
  ctx.config.version = "1.0.0";
  ctx.config.identifier = "com.example.desktop-test";
  WindowConfig main;
  main.label = "main";
  main.title = "Torvane";
  main.width = 980;
  main.height = 640;
  main.min_width = 760;
  main.min_height = 480;
  main.center = true;
  main.visible = false;
  ctx.config.windows.push_back(main);
  ctx.config.csp = "default-src 'self'";
  // The parsed version is dereferenced, so this string must stay one that Version::parse accepts.
  ctx.package_info = {"Torvane", *Version::parse("1.0.0"), "test", "torvane"};
  for (const char* cmd :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:dialog|open", "plugin:dialog|save", "plugin:app|name", "plugin:window|title"}) {
    ctx.permissions.allowed.push_back({cmd, {"main"}});
  }
  return ctx;
}

// The running test program.
inline std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is kept in a mutable string
    // and its buffer is passed.
    std::string pattern = (std::filesystem::temp_directory_path() / "desktop-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // Copies are deleted so that a single object removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The earlier value is kept only when the variable exists, which lets the destructor choose
    // between restoring it and unsetting it.
    if (const char* old = std::getenv(name)) old_ = old;  // NOLINT(concurrency-mt-unsafe)
    ::setenv(name, value.c_str(), 1);                     // NOLINT(concurrency-mt-unsafe)
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      ::unsetenv(name_);  // NOLINT(concurrency-mt-unsafe)
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the caller's pointer is stored, so the name it points to must outlive this object.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace desktop::testing
