// What netsh remembers between runs, per network namespace: each interface's DNS
// source and servers, the DNS servers of its DHCP lease, and its DHCP client. It
// lives under /run, because `ip netns exec` shares /run between namespaces where
// interface names repeat, keyed by the namespace's cookie: the kernel gives a gone
// namespace's inode number to the next one at once, but never a cookie twice, so
// no namespace takes what was kept for an earlier one or loses its own to the
// clean-up after one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace standins {

inline constexpr const char* kStateRoot = "/run/torvane-netsh";

struct DnsSetting {
  bool from_dhcp = true;             // "source=dhcp"
  std::vector<std::string> servers;  // the static list when not from DHCP
};

class NetState {
 public:
  // Creates the namespace's folder when needed (root only).
  static std::expected<NetState, std::string> open();
  // The folder of the namespace whose cookie is given, for clean-up.
  static std::filesystem::path dir_for(std::uint64_t namespace_cookie);

  const std::filesystem::path& dir() const { return dir_; }

  // None when nothing was recorded for this interface (or for an earlier interface
  // of the same name, told apart by its index).
  std::optional<DnsSetting> dns_setting(const std::string& ifname, unsigned ifindex) const;
  std::expected<void, std::string> set_dns_setting(const std::string& ifname, unsigned ifindex,
                                                   const DnsSetting& setting) const;

  std::vector<std::string> lease_dns(const std::string& ifname, unsigned ifindex) const;
  std::expected<void, std::string> set_lease_dns(const std::string& ifname, unsigned ifindex,
                                                 const std::vector<std::string>& servers) const;
  void forget_lease(const std::string& ifname) const;

  // Where udhcpc keeps its pid for this interface.
  std::filesystem::path client_pidfile(const std::string& ifname) const;
  // The pid of our DHCP client for the interface, when one runs in this namespace.
  std::optional<int> client_pid(const std::string& ifname) const;

 private:
  explicit NetState(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// Holds the namespace's lock (flock) for the life of the object: netsh and the DHCP
// hook change addresses, state files and the resolver file one at a time.
class StateLock {
 public:
  explicit StateLock(const NetState& state);
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock();

 private:
  int fd_ = -1;
};

// True when the system's network services (systemd-resolved, NetworkManager) are
// the ones of our network namespace: that of PID 1. `ip netns exec` leaves /run
// and the system bus shared, and a service of the first namespace would apply our
// interface's name or index to an interface of its own.
bool system_services_serve_this_namespace();

// The cookie of the calling thread's network namespace, unique since boot.
std::optional<std::uint64_t> current_namespace_cookie();

// Takes the interface away from our DHCP client, whose hook then changes nothing
// more, and gives the client's pid for end_dhcp_client. Call it under the lock;
// end the client after releasing the lock, which its hook may be waiting for.
std::optional<int> detach_dhcp_client(const NetState& state, const std::string& ifname);
// Stops that client and waits for it to end.
void end_dhcp_client(std::optional<int> pid);

}  // namespace standins
