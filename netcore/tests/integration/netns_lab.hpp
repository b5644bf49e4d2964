// Network namespaces made for one test and removed with it. Every namespace gets
// its own resolver file before anything runs in it, so nothing here can write or
// read the machine's own network configuration.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netcore/exec.hpp"

namespace netcore::testing {

class NetnsLab {
 public:
  NetnsLab() { sweep_stale(); }
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;
  ~NetnsLab() {
    for (int fd : sockets_) ::close(fd);
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) remove(*it);
  }

  // Whether namespaces can be made here at all (root, iproute2).
  static bool available() { return ::geteuid() == 0 && run({"ip", {"netns", "list"}}).has_value(); }

  // A new namespace; `resolv_conf` is what /etc/resolv.conf shows inside it.
  std::string add(const std::string& role, const std::string& resolv_conf = "") {
    std::string name = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(next_++) + "-" + role;
    std::filesystem::create_directories("/etc/netns/" + name);
    std::ofstream("/etc/netns/" + name + "/resolv.conf") << resolv_conf;
    made_.push_back(name);
    must({"ip", {"netns", "add", name}});
    return name;
  }

  // `ip -n NS args...`; throws with the command's error text when it fails.
  void ip(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {"-n", ns});
    must({"ip", std::move(args)});
  }

  // Runs a program inside the namespace and gives its standard output.
  static Result<std::string> exec_in(const std::string& ns, std::vector<std::string> command) {
    command.insert(command.begin(), {"netns", "exec", ns});
    return run({"ip", std::move(command)});
  }

  // The same, throwing with the command's error text when it fails.
  static std::string must_exec_in(const std::string& ns, std::vector<std::string> command) {
    auto out = exec_in(ns, std::move(command));
    if (!out) throw std::runtime_error(out.error().text());
    return *out;
  }

  // A TCP socket listening on address:port inside `ns`, closed with the lab. The
  // kernel completes connections into its backlog, so nothing needs to accept them.
  void listen(const std::string& ns, const std::string& address, std::uint16_t port) {
    // A socket stays in the namespace it was made in: a short-lived thread enters
    // the namespace to make it, and this process's own threads stay where they are.
    int fd = -1;
    std::string error;
    std::thread maker([&] {
      const int ns_fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns_fd < 0 || ::setns(ns_fd, CLONE_NEWNET) != 0) {
        error = "cannot enter " + ns + ": " + std::strerror(errno);
        if (ns_fd >= 0) ::close(ns_fd);
        return;
      }
      ::close(ns_fd);
      sockaddr_in in{};
      sockaddr_in6 in6{};
      sockaddr* to = nullptr;
      socklen_t length = 0;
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
        return;
      }
      fd = ::socket(to->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::bind(fd, to, length) != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + address + " port " + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    });
    maker.join();
    if (fd < 0) throw std::runtime_error(error);
    sockets_.push_back(fd);
  }

 private:
  static constexpr const char* kPrefix = "tvadp-";

  static Result<std::string> run(const CommandSpec& spec) { return run_command(spec); }

  static void must(const CommandSpec& spec) {
    auto done = run(spec);
    if (!done) throw std::runtime_error(done.error().text());
  }

  static void remove(const std::string& ns) {
    if (auto pids = run({"ip", {"netns", "pids", ns}})) {
      std::istringstream in(*pids);
      for (pid_t pid; in >> pid;) ::kill(pid, SIGKILL);
    }
    (void)run({"ip", {"netns", "del", ns}});
    std::error_code ignored;
    std::filesystem::remove_all("/etc/netns/" + ns, ignored);
  }

  // Namespaces left by a run that was killed: their process is gone.
  static void sweep_stale() {
    auto list = run({"ip", {"netns", "list"}});
    if (!list) return;
    std::istringstream lines(*list);
    for (std::string line; std::getline(lines, line);) {
      std::string name = line.substr(0, line.find(' '));
      if (!name.starts_with(kPrefix)) continue;
      const pid_t owner = std::atoi(name.c_str() + std::string_view(kPrefix).size());
      if (owner > 0 && !alive(owner)) remove(name);
    }
  }

  // A killed process may stay a zombie for a while; that counts as gone.
  static bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto state = text.rfind(") ");
    return state != std::string::npos && state + 2 < text.size() && text[state + 2] != 'Z';
  }

  std::vector<std::string> made_;
  std::vector<int> sockets_;
  int next_ = 0;
};

}  // namespace netcore::testing
