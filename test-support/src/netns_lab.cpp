/*
 * Runs helper programs with posix_spawnp and collects both of their outputs, and manages network
 * namespaces through the ip tool. NetnsLab names each namespace from the prefix, this process's
 * pid, a counter and a role. It writes the namespace's /etc/netns resolver file, then adds the
 * namespace. Its constructor first removes prefixed namespaces whose owning process no longer
 * runs. Its destructor closes the lab's listening sockets and removes its namespaces, newest
 * first. Listening sockets are made by a thread that enters the namespace, so the calling threads
 * keep their own network.
 */
#include "test_support/netns_lab.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

// sweep_stale reads the pid that follows this prefix to decide whether a namespace's owner is
// still running.
constexpr std::string_view kPrefix = "tvadp-";

std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
  return line;
}

void must(const std::vector<std::string>& argv) {
  auto done = run_command(argv);
  if (!done) throw std::runtime_error(done.error());
}

// Processes still inside the namespace are killed before the delete. Every step ignores failure,
// so removing a half-made namespace still clears whatever parts exist.
void remove(const std::string& ns) {
  if (auto pids = run_command({"ip", "netns", "pids", ns})) {
    std::istringstream in(*pids);
    for (pid_t pid; in >> pid;) ::kill(pid, SIGKILL);
  }
  (void)run_command({"ip", "netns", "del", ns});
  std::error_code ignored;
  std::filesystem::remove_all("/etc/netns/" + ns, ignored);
}

// A killed process may stay a zombie for a while; that counts as gone.
bool alive(pid_t pid) {
  // getline, not a stream iterator: a process reaped between the open and the
  // read fails the read (ESRCH), which only the iterator turns into a throw.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The command name in parentheses may itself contain ") ", so the last occurrence marks the
  // state letter: in "7 (a) b) S 1" it finds the one before S. An unreadable file gives empty
  // text, which counts as not alive.
  const auto state = text.rfind(") ");
  return state != std::string::npos && state + 2 < text.size() && text[state + 2] != 'Z';
}

// Namespaces left by a run that was killed: their process is gone.
void sweep_stale() {
  auto list = run_command({"ip", "netns", "list"});
  if (!list) return;
  std::istringstream lines(*list);
  for (std::string line; std::getline(lines, line);) {
    // Only the text before the first space is the name.
    std::string name = line.substr(0, line.find(' '));
    if (!name.starts_with(kPrefix)) continue;
    // atoi stops at the dash after the pid, so "tvadp-4321-0-dns" gives 4321. A name with no
    // number gives 0 and is left alone.
    const pid_t owner = std::atoi(name.c_str() + kPrefix.size());
    if (owner > 0 && !alive(owner)) remove(name);
  }
}

// A socket bound and listening on address:port in the calling thread's namespace.
int listening_socket(const std::string& address, std::uint16_t port, std::string& error) {
  sockaddr_in in{};
  sockaddr_in6 in6{};
  sockaddr* to = nullptr;
  socklen_t length = 0;
  // IPv4 text is tried first, then IPv6; in both cases the port goes in network byte order.
  if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    to = reinterpret_cast<sockaddr*>(&in);
    length = sizeof in;
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    to = reinterpret_cast<sockaddr*>(&in6);
    length = sizeof in6;
  } else {
    error = "not an address: " + address;
    return -1;
  }
  const int fd = ::socket(to->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, to, length) != 0 || ::listen(fd, 16) != 0) {
    error = "cannot listen on " + address + " port " + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CommandOutput run_command(const std::vector<std::string>& argv) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the original pipe ends out of the child, which gets only their duplicates
  // on 1 and 2. A stray write end held open would keep the reads below from ever seeing end of
  // file.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(command_line(argv) + ": pipe failed");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::unexpected(command_line(argv) + ": pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Looks the program up on PATH and passes this process's environment. It returns an error number
  // instead of setting errno.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent closes its write ends right after spawning, so the reads end once the child's
  // copies close.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  std::string texts[2];
  // Both outputs at once: a program that fills one pipe while we wait on the other would hang.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // Reading is skipped when the spawn failed. A side counts as closed at end of file, or on a read
  // error other than EINTR. Its fd then becomes negative, so poll ignores it.
  for (int open = 2; spawned == 0 && open > 0;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i].append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  // Both read ends are already closed here, so a failed start leaks no descriptor.
  if (spawned != 0) return std::unexpected(command_line(argv) + ": cannot start: " + std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only exit status 0 counts as success and gives standard output. Any other ending gives an
  // error naming the command, how it ended and its error output, such as "ip netns del x failed
  // (exit 1): ...".
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return texts[0];
  const std::string how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                            : "signal " + std::to_string(WTERMSIG(status));
  return std::unexpected(command_line(argv) + " failed (" + how + "): " + texts[1]);
}

NetnsLab::NetnsLab() { sweep_stale(); }

NetnsLab::~NetnsLab() {
  for (int fd : sockets_) ::close(fd);
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) remove(*it);
}

bool NetnsLab::available() { return ::geteuid() == 0 && run_command({"ip", "netns", "list"}).has_value(); }

std::string NetnsLab::add(const std::string& role, const std::string& resolv_conf) {
  // With pid 4321, the first call with role "dns" gives "tvadp-4321-0-dns".
  std::string name =
      std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(next_++) + "-" + role;
  // The resolver file exists and the name is recorded before the add, so the destructor still
  // cleans up when the add throws.
  std::filesystem::create_directories("/etc/netns/" + name);
  std::ofstream("/etc/netns/" + name + "/resolv.conf") << resolv_conf;
  made_.push_back(name);
  must({"ip", "netns", "add", name});
  return name;
}

void NetnsLab::ip(const std::string& ns, std::vector<std::string> args) {
  // Prepends, so the call runs as `ip -n NS args...`.
  args.insert(args.begin(), {"ip", "-n", ns});
  must(args);
}

CommandOutput NetnsLab::exec_in(const std::string& ns, std::vector<std::string> command) {
  // `ip netns exec` runs the command inside NS.
  command.insert(command.begin(), {"ip", "netns", "exec", ns});
  return run_command(command);
}

std::string NetnsLab::must_exec_in(const std::string& ns, std::vector<std::string> command) {
  auto out = exec_in(ns, std::move(command));
  if (!out) throw std::runtime_error(out.error());
  return *out;
}

void NetnsLab::listen(const std::string& ns, const std::string& address, std::uint16_t port) {
  // A socket stays in the namespace it was made in: a short-lived thread enters
  // the namespace to make it, and this process's own threads stay where they are.
  int fd = -1;
  std::string error;
  // setns changes only the calling thread. The helper thread ends after entering the namespace,
  // and the socket it made stays in that namespace. The join comes before fd and error are read.
  std::thread maker([&] {
    const int ns_fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns_fd < 0 || ::setns(ns_fd, CLONE_NEWNET) != 0) {
      error = "cannot enter " + ns + ": " + std::strerror(errno);
      if (ns_fd >= 0) ::close(ns_fd);
      return;
    }
    ::close(ns_fd);
    fd = listening_socket(address, port, error);
  });
  maker.join();
  if (fd < 0) throw std::runtime_error(error);
  // Kept open until the destructor closes it.
  sockets_.push_back(fd);
}

}  // namespace test_support
