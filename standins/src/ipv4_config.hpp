// An interface's IPv4 addresses and default route, changed through iproute2's `ip`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standins {

using Done = std::expected<void, std::string>;

// Runs `ip` with the arguments; the error carries ip's own message after `what`.
Done run_ip(const std::vector<std::string>& args, const std::string& what);

Done link_up(const std::string& ifname);
// Removes every IPv4 address (and with them the routes through them).
Done flush_addresses(const std::string& ifname);
// Adds (or, with `replace`, refreshes) one address with its broadcast address.
Done add_address(const std::string& ifname, std::uint32_t address, int prefix, bool replace = false);
// Replaces the interface's IPv4 default routes by one through `gateway`, or by none.
// Default routes of other interfaces stay.
Done set_default_route(const std::string& ifname, std::optional<std::uint32_t> gateway);

// An interface's IPv4 addresses and default routes as they are, to put back when a
// change fails half-way.
struct Ipv4State {
  std::vector<std::pair<std::uint32_t, int>> addresses;  // address, prefix length
  std::vector<std::vector<std::string>> default_routes;  // `ip route` words after "default"
};
std::expected<Ipv4State, std::string> read_ipv4_state(const std::string& ifname);

// The state read from `ip -4 -o addr show` and `ip -4 route show default` output.
Ipv4State parse_ipv4_state(std::string_view addresses, std::string_view routes);

// Replaces the interface's IPv4 addresses and default routes by `state`.
Done restore_ipv4_state(const std::string& ifname, const Ipv4State& state);

}  // namespace standins
