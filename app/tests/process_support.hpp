// Programs that a test starts and ends, waiting for a condition, and the names
// of a process's threads. Plain POSIX: the graphical tests use it without the
// program's libraries.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace torvane::testing {

// A program the test starts; ended with SIGTERM (then SIGKILL) unless it ended by itself.
class Process {
 public:
  // `env_changes` holds "NAME=value" (set, replacing the test's own) or a bare
  // "NAME" (removed); the rest of the test's environment is passed on.
  explicit Process(const std::vector<std::string>& argv, const std::vector<std::string>& env_changes = {},
                   const std::optional<std::filesystem::path>& error_output = std::nullopt) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& change : env_changes) replaced |= change.substr(0, change.find('=')) == name;
      if (!replaced) env.push_back(entry);
    }
    for (const std::string& change : env_changes) {
      if (change.find('=') != std::string::npos) env.push_back(change);
    }
    std::vector<char*> cargs;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (error_output) {
      posix_spawn_file_actions_addopen(&actions, 2, error_output->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    reap();
    return pid_ > 0 && !exit_code_;
  }
  // The exit code once it ended (128 + the signal for a killed one), or none
  // while it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_code_;
  }
  void stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exit_code_ = 128 + SIGKILL;
    }
  }

 private:
  void reap() {
    int status = 0;
    if (pid_ <= 0 || exit_code_ || ::waitpid(pid_, &status, WNOHANG) != pid_) return;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = 0;
  std::optional<int> exit_code_;
};

// Whether `condition` holds within `timeout`, asked every 50 ms.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The names of a process's threads (this process's by default).
inline std::vector<std::string> thread_names(pid_t pid = ::getpid()) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.push_back(name);
  }
  return names;
}

}  // namespace torvane::testing
