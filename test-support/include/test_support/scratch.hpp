// Scratch folders, files and small scripts for tests that run real programs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace test_support {

// A fresh folder under the temporary folder ($TMPDIR or /tmp), removed with
// everything in it.
class ScratchDir {
 public:
  // Everyone: other users may read and enter it, for tests that run a program as
  // another user.
  enum class Access { Owner, Everyone };

  explicit ScratchDir(Access access = Access::Owner);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Throws when the file cannot be written, so a test never runs on a missing fixture.
void write_file(const std::filesystem::path& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes an executable /bin/sh script.
void write_script(const std::filesystem::path& path, const std::string& body);

// A fake netsh in `folder` that appends each call's arguments, each followed by
// "|", as one line to "calls" beside it, and fails (exit 1, a message on the error
// output) the call whose number stands in the file "fail-at" there. It uses only
// shell built-ins, so PATH may hold nothing else.
void write_fake_netsh(const std::filesystem::path& folder);

// The running test program.
std::string self_path();

// Ends a test's child process at once, as a death test's child must (no
// destructors run), after removing the scratch folders that process made.
[[noreturn]] void end_child(int code);

// Runs `body` in a child process and gives the text it returned, or "ended by
// signal N" when the child did not end by itself: after `seconds` an alarm ends
// it. For code that must neither wait nor grow on what it is given.
std::string text_from_child(const std::function<std::string()>& body, unsigned seconds = 10);
// How far the process's resident memory rose, at its peak while `body` ran, above
// where it stood before; 0 when the system does not tell, and under
// ThreadSanitizer. For reads that must not take in what they refuse.
unsigned long peak_growth_mib(const std::function<void()>& body);
// As text_from_child, and the text ends in " (peak memory grew by N MiB)" when
// the child's peak_growth_mib over `body` is beyond `max_growth_mib`.
std::string text_from_child_within(unsigned max_growth_mib, const std::function<std::string()>& body,
                                   unsigned seconds = 10);

}  // namespace test_support
