// Strict reading of the addresses and interface names that reach the stand-ins
// from outside; only values that passed here are handed on to other programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standins {

// Dotted decimal with exactly four parts, each 0-255 without leading zeros.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

std::string ipv4_text(std::uint32_t address);

// The prefix length of a contiguous mask (255.255.255.0 gives 24); none for a mask
// with a hole or for 0.0.0.0.
std::optional<int> mask_prefix(std::uint32_t mask);

// An IPv4 address or an IPv6 address without zone, in its standard text (IPv6 in
// the compressed lower-case form); none for anything else.
std::optional<std::string> canonical_ip(std::string_view text);

// A name the Linux kernel accepts for an interface: 1 to 15 bytes, not "." or "..",
// no "/", ":", NUL or byte the kernel counts as a blank (tab, line feed, vertical
// tab, form feed, carriage return, space, 0xA0). Such a name is one safe file name,
// and `ip` takes it after "dev" whatever it starts with.
bool is_valid_ifname(std::string_view name);

}  // namespace standins
