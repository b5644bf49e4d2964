// Network namespaces made for one test and removed with it. Every namespace gets
// its own resolver file before anything runs in it, so nothing here can write or
// read the machine's own network configuration.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace test_support {

// A command's standard output, or why it failed (its error output).
using CommandOutput = std::expected<std::string, std::string>;

// Runs a program (looked up on PATH) and waits for it.
CommandOutput run_command(const std::vector<std::string>& argv);

class NetnsLab {
 public:
  NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;
  ~NetnsLab();

  // Whether namespaces can be made here at all (root, iproute2).
  static bool available();

  // A new namespace; `resolv_conf` is what /etc/resolv.conf shows inside it.
  std::string add(const std::string& role, const std::string& resolv_conf = "");

  // `ip -n NS args...`; throws with the command's error text when it fails.
  void ip(const std::string& ns, std::vector<std::string> args);

  // Runs a program inside the namespace and gives its standard output.
  static CommandOutput exec_in(const std::string& ns, std::vector<std::string> command);
  // The same, throwing with the command's error text when it fails.
  static std::string must_exec_in(const std::string& ns, std::vector<std::string> command);

  // A TCP socket listening on address:port inside `ns`, closed with the lab. The
  // kernel completes connections into its backlog, so nothing needs to accept them.
  void listen(const std::string& ns, const std::string& address, std::uint16_t port);

 private:
  std::vector<std::string> made_;
  std::vector<int> sockets_;
  int next_ = 0;
};

}  // namespace test_support
