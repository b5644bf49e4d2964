// An interface's IPv4 addresses and default route, changed through iproute2's `ip`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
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

}  // namespace standins
