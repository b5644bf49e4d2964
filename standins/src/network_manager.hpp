// Changes through NetworkManager, for the devices it manages. Whatever is done to
// such a device behind its back lasts only until NetworkManager next applies the
// device's connection profile (a DHCP renewal, a reconnection, a restart), so the
// change is made in the profile and applied from there: the device's active
// profile, or, when none is active, one of ours for the device ("torvane-IFNAME").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipv4_config.hpp"
#include "net_state.hpp"

namespace standins {

struct NmDevice {
  std::string ifname;
  std::string profile;  // the profile's UUID
  bool active = false;  // the profile is the device's active one
  bool has_carrier = true;
};

// The device when NetworkManager runs for this namespace and manages it; none when
// it does not (no nmcli, NetworkManager not running, device unmanaged or unknown).
std::expected<std::optional<NmDevice>, std::string> managed_device(const std::string& ifname);

// A static address (none: DHCP) and its default gateway (none: no default route).
Done nm_set_address(const NmDevice& device, std::optional<std::pair<std::uint32_t, int>> address,
                    std::optional<std::uint32_t> gateway);

// The profile's DNS setting: the static list when automatic servers are ignored.
std::expected<DnsSetting, std::string> nm_dns_setting(const NmDevice& device);
Done nm_set_dns(const NmDevice& device, const DnsSetting& setting);

// nmcli's terse output: the state code of "100 (connected)"; a list value split at
// its commas, with nmcli's escapes ("\:", "\\", "\,") undone.
std::optional<int> parse_nm_state(std::string_view text);
std::vector<std::string> parse_nm_list(std::string_view value);

// The profile properties (name, value, name, value...) for nmcli's "connection modify".
std::vector<std::string> nm_address_properties(std::optional<std::pair<std::uint32_t, int>> address,
                                               std::optional<std::uint32_t> gateway);
// `ipv6_dns_now`: the profile's IPv6 servers, cleared when the new setting has none.
std::vector<std::string> nm_dns_properties(const DnsSetting& setting, bool ipv6_dns_now);

}  // namespace standins
