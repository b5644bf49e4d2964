// Starting a child on Linux: posix_spawn with close-on-exec pipes, so a child that
// another thread starts at the same moment inherits none of our pipe ends and no
// lock around the start is needed.
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/fd.hpp"

extern char** environ;

namespace netcore::platform {

namespace {

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(CoreError::io_errno(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The folder of the running executable; empty when it cannot be read.
std::string own_folder() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool is_runnable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The executable's own folder first (where the stand-ins are installed), then PATH.
// Empty PATH entries are skipped: they would mean the current folder.
Result<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  if (!name.empty()) {
    std::vector<std::string> folders;
    if (auto own = own_folder(); !own.empty()) folders.push_back(std::move(own));
    if (const char* path = std::getenv("PATH")) {  // NOLINT(concurrency-mt-unsafe)
      std::string_view rest(path);
      while (true) {
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        if (!entry.empty()) folders.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    for (const auto& folder : folders) {
      auto candidate = folder + "/" + name;
      if (is_runnable(candidate)) return candidate;
    }
  }
  return std::unexpected(CoreError::io_other("program not found"));
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
};

// Reads both pipes until both have ended, so a child that fills one pipe while we
// wait on the other cannot stall. Returns 0 or the errno of a failed read.
int drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{{{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 65536> buffer{};
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0) {
        fds[i].fd = -1;
        --open;
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  return 0;
}

}  // namespace

Result<ChildResult> run_child(const CommandSpec& spec, int kept_open) {
  // A NUL would silently cut the argument short.
  if (spec.program.find('\0') != std::string::npos) return std::unexpected(CoreError::io_errno(EINVAL));
  for (const auto& arg : spec.args) {
    if (arg.find('\0') != std::string::npos) return std::unexpected(CoreError::io_errno(EINVAL));
  }
  auto path = find_program(spec.program);
  if (!path) return std::unexpected(std::move(path.error()));

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(std::move(out_pipe.error()));
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(std::move(err_pipe.error()));

  // Above 3, so that the child's dup2 onto 3 never meets the same number, which
  // would leave it close-on-exec.
  Fd kept;
  if (kept_open >= 0) {
    kept = Fd(::fcntl(kept_open, F_DUPFD_CLOEXEC, 4));
    if (kept.get() < 0) return std::unexpected(CoreError::io_errno(errno));
  }

  SpawnSetup setup;
  // dup2 onto 0, 1 and 2 clears close-on-exec on the child's copies only.
  ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), STDERR_FILENO);
  if (kept.get() >= 0) ::posix_spawn_file_actions_adddup2(&setup.actions, kept.get(), 3);
  // A caller that blocks signals or ignores SIGPIPE must not pass that on.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&setup.attr, &empty);
  ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int spawn_error =
      ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  out_pipe->write.reset();
  err_pipe->write.reset();
  kept.reset();
  if (spawn_error != 0) return std::unexpected(CoreError::io_errno(spawn_error));

  ChildResult result;
  const int read_error = drain(out_pipe->read, err_pipe->read, result.out, result.err);
  // Closing our ends first lets a child that is still writing end (EPIPE) after a read error.
  out_pipe->read.reset();
  err_pipe->read.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(CoreError::io_errno(errno));
  }
  if (read_error != 0) return std::unexpected(CoreError::io_errno(read_error));
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  return result;
}

}  // namespace netcore::platform
