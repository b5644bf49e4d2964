/*
 * Starts child programs through posix_spawn with an argv built entry by entry, never through a
 * shell. Spawn holds the spawn attributes and file actions for one launch; run and start add their
 * descriptor setup to it, and launch applies the flags collected so far. run with Stdio::capture
 * reads both pipes through drain before reaping with wait_for, so a child with much output can
 * finish. run_system and system_output add the lookup in kSystemDirs and turn errno values and
 * nonzero exits into messages headed by the caller's `failure` text.
 */
#include "process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "text.hpp"

namespace standins {

namespace {

class Spawn {
 public:
  // Ignored signals and the signal mask survive exec, so SIGPIPE, SIGINT and SIGTERM are reset to
  // default and the mask cleared in every child, whatever this process ignores or blocks.
  Spawn() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    // Children start with default signal handling and nothing blocked.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
  ~Spawn() {
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
  }

  // Only 0, 1 and 2 reach a detached child, on `output` (stdout and stderr).
  void detach(const char* output) {
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Only recorded here: launch hands the flags to the attributes, so the detach setup and the
    // signal flags meet there.
    flags |= POSIX_SPAWN_SETSID;
  }

  std::expected<int, int> launch(const std::string& path, const std::vector<std::string>& args,
                                 const std::vector<std::string>* env) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // With no env, envp stays empty and the child gets this process's environ instead.
    if (env != nullptr) {
      for (const auto& entry : *env) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
    }
    ::posix_spawnattr_setflags(&attr, static_cast<short>(flags));
    pid_t pid = 0;
    // posix_spawn reports failure as its return value, not through errno, so that number is the
    // error passed on.
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(),
                                    env != nullptr ? envp.data() : environ);
    if (error != 0) return std::unexpected(error);
    return pid;
  }

  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  int flags = 0;
};

// Reads both pipes to their end at once, so a child filling one cannot stall.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 16384> buffer{};
  // Counts the pipes not yet at end of file; a finished pipe leaves the poll set by taking fd -1,
  // which poll ignores.
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::optional<std::string> find_program(std::string_view name, std::string_view dirs) {
  // A name with a slash is a path, not a program to look up, so it finds nothing.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    // Example: name "ip" with dirs "/usr/sbin:/usr/bin" tries "/usr/sbin/ip" first, then
    // "/usr/bin/ip"; the last entry has no colon, so the loop ends after it.
    const auto colon = dirs.find(':');
    const auto dir = dirs.substr(0, colon);
    // An empty entry would mean the current folder: never searched.
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::string own_dir() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no terminator and silently cuts long paths; a result filling the whole buffer
  // may be cut, so it counts as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

int wait_for(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // 127 also stands for a pid that cannot be waited for.
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Example: a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

std::expected<Finished, int> run(const std::string& path, const std::vector<std::string>& args, Stdio stdio,
                                 const std::vector<std::string>* env) {
  Spawn spawn;
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (stdio == Stdio::capture) {
    // O_CLOEXEC keeps these ends out of the child except through the dup2 onto 1 and 2, which
    // clears the flag on those copies.
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
      const int error = errno;
      close_all();
      return std::unexpected(error);
    }
    ::posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&spawn.actions, err_pipe[1], 2);
  } else if (stdio == Stdio::detach) {
    // Stdio::inherit adds no file actions, so the child keeps every descriptor of this process
    // that is not close-on-exec.
    spawn.detach("/dev/null");
  }
  auto pid = spawn.launch(path, args, env);
  // The parent's write ends close right after the launch, succeeded or not, so the read ends reach
  // end of file once the child's side is closed.
  if (out_pipe[1] >= 0) ::close(std::exchange(out_pipe[1], -1));
  if (err_pipe[1] >= 0) ::close(std::exchange(err_pipe[1], -1));
  if (!pid) {
    close_all();
    return std::unexpected(pid.error());
  }
  Finished result;
  // Drained before the wait: a child blocked on a full pipe would never exit, and the wait would
  // never return.
  if (stdio == Stdio::capture) drain(out_pipe[0], err_pipe[0], result.out, result.err);
  close_all();
  result.code = wait_for(*pid);
  return result;
}

std::expected<int, int> start(const std::string& path, const std::vector<std::string>& args,
                              const std::string& output_file) {
  Spawn spawn;
  // The output file is opened in the child, for appending, and created with mode 0600 when
  // missing.
  spawn.detach(output_file.c_str());
  return spawn.launch(path, args, nullptr);
}

std::expected<Finished, std::string> run_system(std::string_view name, const std::vector<std::string>& args,
                                                std::string_view failure,
                                                const std::vector<std::string>* env) {
  // Only the fixed folders are searched, whatever PATH holds.
  const auto path = find_program(name, kSystemDirs);
  if (!path) return std::unexpected(fmt::format("{}: no se encontró el programa {}", failure, name));
  auto finished = run(*path, args, Stdio::capture, env);
  if (!finished) return std::unexpected(fmt::format("{}: {}", failure, errno_text(finished.error())));
  return std::move(*finished);
}

std::string failure_detail(const Finished& finished) {
  auto detail = trim(finished.err);
  // Falls back to standard output for programs that print their errors there; the result still
  // goes through shown, so it stays on one line.
  if (detail.empty()) detail = trim(finished.out);
  return shown(detail);
}

std::expected<std::string, std::string> system_output(std::string_view name,
                                                      const std::vector<std::string>& args,
                                                      std::string_view failure,
                                                      const std::vector<std::string>* env) {
  auto finished = run_system(name, args, failure, env);
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (finished->code != 0) return std::unexpected(fmt::format("{}: {}", failure, failure_detail(*finished)));
  return std::move(finished->out);
}

}  // namespace standins
