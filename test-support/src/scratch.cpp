/*
 * Makes scratch folders with mkdtemp and records each live one in a process-wide set. Both the
 * destructor and end_child remove registered folders from disk, so a death test's child that ends
 * with _Exit still leaves its folders behind. The file helpers write fixtures and small shell
 * scripts, including a fake netsh that logs its calls and fails on demand. text_from_child forks,
 * runs a body under an alarm and pipes its text back. peak_growth_mib reads resident memory from
 * /proc/self/status, and text_from_child_within runs that measurement inside the child.
 */
#include "test_support/scratch.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// The folders alive in this process, for end_child: its destructors never run.
struct LiveFolders {
  std::mutex mutex;
  std::set<fs::path> paths;
};

LiveFolders& live_folders() {
  // Never deleted, so the set is still usable when end_child runs late in a process. The mutex
  // guards it against folders being made or removed on several threads.
  static auto* folders = new LiveFolders;  // NOLINT(cppcoreguidelines-owning-memory): outlives every folder
  return *folders;
}

void remove_folder(const fs::path& path) {
  std::error_code ignored;
  // Tests may take away permissions; give them back so everything can go.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when missing.
[[maybe_unused]] unsigned long status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // strtoul skips the spaces after the key and stops at " kB": "VmRSS:   10240 kB" gives 10240.
    if (line.starts_with(key)) return std::strtoul(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

ScratchDir::ScratchDir(Access access) {
  // mkdtemp replaces the XXXXXX in place, so the pattern string becomes the folder's path.
  std::string pattern = (fs::temp_directory_path() / "torvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + pattern);
  path_ = pattern;
  {
    std::lock_guard lock(live_folders().mutex);
    live_folders().paths.insert(path_);
  }
  if (access == Access::Everyone) {
    // Adds read and enter for group and others, the same as mode 0755.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
}

ScratchDir::~ScratchDir() {
  remove_folder(path_);
  std::lock_guard lock(live_folders().mutex);
  live_folders().paths.erase(path_);
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A file that could not be opened also fails the flush, so that case throws too.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file leaves the stream failed, which yields an empty range.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

void write_fake_netsh(const fs::path& folder) {
  // The script finds its own folder from $0 and keeps a call counter in "count". It fails when the
  // counter equals the number in "fail-at": with 2 there, the second call exits 1 and later calls
  // succeed.
  write_script(folder / "netsh",
               "d=${0%/*}\n"
               "n=0; [ -f \"$d/count\" ] && read -r n < \"$d/count\"\n"
               "n=$((n + 1)); echo \"$n\" > \"$d/count\"\n"
               "printf '%s|' \"$@\" >> \"$d/calls\"; echo >> \"$d/calls\"\n"
               "f=0; [ -f \"$d/fail-at\" ] && read -r f < \"$d/fail-at\"\n"
               "if [ \"$n\" = \"$f\" ]; then printf '  El par\\303\\241metro es incorrecto.\\r\\n\\n' >&2; "
               "exit 1; fi\n");
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// Flushes stdio first, because _Exit flushes nothing. It then removes every registered folder
// under the lock before ending the process.
void end_child(int code) {
  std::fflush(nullptr);
  {
    std::lock_guard lock(live_folders().mutex);
    for (const fs::path& path : live_folders().paths) remove_folder(path);
  }
  std::_Exit(code);
}

std::string text_from_child(const std::function<std::string()>& body, unsigned seconds) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  // A failed fork is noticed after the read: the write end is closed, so the read sees end of file
  // at once.
  const pid_t child = ::fork();
  // In the child, the alarm set next ends the process through SIGALRM's default action if body
  // runs too long, and the parent reports the signal.
  if (child == 0) {
    ::close(pipe_ends[0]);
    ::alarm(seconds);
    std::string text;
    // An exception must not run the rest of the test program in the child.
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("threw ") + e.what();
    } catch (...) {
      text = "threw";
    }
    std::string_view rest = text;
    // Writes may be partial, so the loop goes on until all the text is sent or a write fails.
    while (!rest.empty()) {
      const ssize_t n = ::write(pipe_ends[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // No destructors: the parent's scratch folders are the parent's to remove.
    std::_Exit(0);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  // The read above ends once the child's write end closes, normally when the child exits; waitpid
  // then reaps the child.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return "no child";
  // A child ended by a signal, such as the alarm, reports the signal in place of any text it sent.
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return text;
}

unsigned long peak_growth_mib(const std::function<void()>& body) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's own memory rises by hundreds of MiB at times of its choosing.
  body();
  return 0;
#else
  // The peak starts where the process stands now, not where it once was.
  const bool peak_reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
  const unsigned long start = status_kib("VmRSS:");
  body();
  const unsigned long peak = status_kib("VmHWM:");
  // Without the reset, the peak may date from before the body, so 0 is returned. With VmRSS at
  // 102400 KiB before and VmHWM at 153600 KiB after, the growth is 50 MiB; anything under 1 MiB
  // rounds down to 0.
  return peak_reset && peak > start ? (peak - start) / 1024 : 0;
#endif
}

std::string text_from_child_within(unsigned max_growth_mib, const std::function<std::string()>& body,
                                   unsigned seconds) {
  return text_from_child(
      [&] {
        std::string text;
        // Measured inside the child, so the parent's own peak is left as it was.
        const unsigned long grew = peak_growth_mib([&] { text = body(); });
        // With a limit of 64 and growth of 80, the text gets " (peak memory grew by 80 MiB)"
        // appended.
        if (grew > max_growth_mib) text += " (peak memory grew by " + std::to_string(grew) + " MiB)";
        return text;
      },
      seconds);
}

}  // namespace test_support
