// An interface's DNS servers: per link through systemd-resolved where it runs for
// this namespace, else in the resolver file, whose other lines are kept.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "net_state.hpp"

namespace standins {

inline constexpr const char* kResolverFile = "/etc/resolv.conf";

// The resolver file with the interface's servers replaced: its earlier lines (those
// ending in "# netsh:IFNAME") go, and so do the lines of interfaces for which
// `interface_exists` is false; the new ones come before the first other
// "nameserver" line (or at the end), every other line stays as it was.
std::string rewrite_resolver(std::string_view old_text, std::string_view ifname,
                             std::span<const std::string> servers,
                             const std::function<bool(std::string_view)>& interface_exists);

// Replaces the resolver file at `path` with `rewrite` of its text. Readers see the
// whole old or the whole new text, never an empty or short one, and a process
// killed at any instant leaves one of the two. A regular file gets a new one renamed
// over it (a symbolic link: its target). A mount point cannot be renamed over (under
// `ip netns exec` it is a bind mount of the namespace's own file): it is rewritten
// in place, never shorter than both texts until the end, after a copy of its text
// has been kept in `state_dir`; a change cut short is redone from that copy.
std::expected<void, std::string> update_resolver_file(const std::string& path,
                                                      const std::filesystem::path& state_dir,
                                                      const std::function<std::string(std::string_view)>& rewrite);

// Gives the interface exactly `servers` (an empty list removes its servers).
std::expected<void, std::string> apply_dns(const NetState& state, const std::string& ifname,
                                           std::span<const std::string> servers);

}  // namespace standins
