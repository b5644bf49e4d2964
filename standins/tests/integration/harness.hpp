// Runs the built stand-ins for the integration tests: inside network namespaces
// that each test makes and removes, and as another user through setpriv.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"
#include "test_support/scratch.hpp"

namespace standins::testing {

using Command = std::vector<std::string>;

// A built stand-in by its file name.
std::string program(const std::string& name);

// Runs a command (the first entry is a path) and returns how it ended; a command
// that cannot start fails the test and gives code -1.
Finished run_command(const Command& command, const std::vector<std::string>* env = nullptr);

// Copies a built stand-in into `folder`, runnable by everyone; returns the copy's path.
std::string copy_program(const std::string& name, const std::filesystem::path& folder);

// The same command run as the user "nobody" with no groups. A built stand-in in
// it runs from a copy that nobody can reach, since the build folder may be private.
Command as_nobody(Command command);

// A fresh folder, removed at the end; readable and searchable by everyone, so the
// commands run as nobody reach what the test puts there.
struct TempDir : test_support::ScratchDir {
  TempDir() : ScratchDir(Access::Everyone) {}
};

using test_support::read_file;
using test_support::write_file;
using test_support::write_script;

// Two network namespaces joined by a veth pair: "lan0" in the first, which the
// tests configure through netsh, and "up0" (10.77.0.1/24) in the peer. The first
// namespace gets its own resolver file before anything runs in it. Everything is
// removed at the end, also after a failure; namespaces left by a test process that
// died are removed by the next one.
class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Removes the first namespace as a test that was killed leaves it, with what netsh
  // kept for it, and makes it again, with a fresh resolver file and link, on the
  // inode number it had, which the kernel gives again soon. False when another
  // process's namespace kept that number for a few seconds: the namespace is then
  // made on another one.
  bool remake_lan_on_its_inode();

  // Runs a command inside the first namespace (or the peer).
  Finished in_lan(const Command& command) const;
  Finished in_peer(const Command& command) const;
  Finished netsh(const Command& args) const;

  // dnsmasq in the peer: leases 10.77.0.50-60, router 10.77.0.1, DNS 10.77.0.53 and .54.
  void start_dhcp_server();

  // `ip -4 -o addr show dev lan0`, `ip -4 route show default` in the first namespace,
  // reduced to "address/prefix" lines and "via GATEWAY dev NAME" lines.
  std::vector<std::string> lan_addresses() const;
  std::vector<std::string> lan_default_routes() const;
  // Command lines of the processes that run in the first namespace.
  std::vector<std::string> lan_processes() const;

  std::string resolver() const;
  static constexpr const char* kResolverStart = "# resolver of the test namespace\nsearch test.invalid\n";

  std::string lan_;
  std::string peer_;

 private:
  void link_lan();

  int dnsmasq_pid_ = -1;
  // What netsh kept for the first namespace before it was made again is removed last.
  std::vector<std::uint64_t> earlier_lan_cookies_;
  std::filesystem::path scratch_;
};

}  // namespace standins::testing
