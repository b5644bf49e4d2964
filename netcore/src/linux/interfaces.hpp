// The Linux interface enumeration behind the adapter listing: pieces that do not
// touch the system, kept apart so that they can be checked on their own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "linux/rtnetlink.hpp"
#include "adapters_map.hpp"

namespace netcore::platform {

// What /sys/class/net/NAME tells about a hardware link.
struct DeviceFacts {
  bool wireless = false;    // has wireless/ or phy80211
  bool has_device = false;  // has device (a bus device behind it)
};

std::uint32_t if_type_for(const rtnl::Link& link, const DeviceFacts& facts);
OperStatus oper_status_for(std::uint8_t operstate, std::uint32_t flags);

// The "nameserver" addresses of a resolver file, in order (zone suffixes dropped).
std::vector<IpAddr> parse_resolv_conf(std::string_view text);

// Per-link servers from the output of `resolvectl dns`, keyed by interface index;
// each link's name must match `names` (index -> name), else it is skipped.
std::map<int, std::vector<IpAddr>> parse_resolvectl_dns(std::string_view text,
                                                         const std::map<int, std::string>& names);

// The model name that the device database holds for an interface, from the text
// of its udev record, as UTF-8; empty when there is none.
std::string udev_model_name(std::string_view record);

}  // namespace netcore::platform
