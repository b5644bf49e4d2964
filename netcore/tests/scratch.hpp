// Temporary folders and small executable scripts for tests that run real programs.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace netcore::testing {

// A fresh folder under the temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/torvane-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    // Tests may take away permissions; give them back so everything can go.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes an executable /bin/sh script.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// A fake netsh in `folder` that appends each call's arguments, each followed by
// "|", as one line to "calls" beside it, and fails (exit 1, a message on the error
// output) the call whose number stands in the file "fail-at" there. It uses only
// shell built-ins, so PATH may hold nothing else.
inline void write_fake_netsh(const std::filesystem::path& folder) {
  write_script(folder / "netsh",
               "d=${0%/*}\n"
               "n=0; [ -f \"$d/count\" ] && read -r n < \"$d/count\"\n"
               "n=$((n + 1)); echo \"$n\" > \"$d/count\"\n"
               "printf '%s|' \"$@\" >> \"$d/calls\"; echo >> \"$d/calls\"\n"
               "f=0; [ -f \"$d/fail-at\" ] && read -r f < \"$d/fail-at\"\n"
               "if [ \"$n\" = \"$f\" ]; then printf '  El par\\303\\241metro es incorrecto.\\r\\n\\n' >&2; "
               "exit 1; fi\n");
}

// Keeps PATH as it was when made and puts it back when destroyed, so a test that
// changes PATH leaves nothing behind for the tests after it in the same process.
class PathGuard {
 public:
  PathGuard() {
    if (const char* old = std::getenv("PATH")) saved_ = old;  // NOLINT(concurrency-mt-unsafe)
  }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;
  ~PathGuard() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      ::unsetenv("PATH");  // NOLINT(concurrency-mt-unsafe)
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Puts a folder in front of PATH; hold a PathGuard in the test to undo it.
inline void prepend_path(const std::filesystem::path& folder) {
  const char* old = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  std::string value = folder.string() + (old && *old ? std::string(":") + old : std::string());
  ::setenv("PATH", value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace netcore::testing
