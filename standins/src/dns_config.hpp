// An interface's DNS servers: per link through systemd-resolved where it runs for
// this namespace, else in the resolver file, whose other lines are kept.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace standins {

inline constexpr const char* kResolverFile = "/etc/resolv.conf";

// The resolver file with the interface's servers replaced: its earlier lines (those
// ending in "# netsh:IFNAME") go, the new ones come before the first other
// "nameserver" line (or at the end), every other line stays as it was.
std::string rewrite_resolver(std::string_view old_text, std::string_view ifname,
                             std::span<const std::string> servers);

// Gives the interface exactly `servers` (an empty list removes its servers).
std::expected<void, std::string> apply_dns(const std::string& ifname, std::span<const std::string> servers);

}  // namespace standins
