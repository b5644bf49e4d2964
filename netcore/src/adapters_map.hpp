// From the system's interface records to the adapter listing: what the platform
// layer fills and the mapping that is the same on every platform. Only the core
// and its tests use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netcore/adapters.hpp"

namespace netcore {

// One interface as the system's enumeration reports it. The platform layer fills
// these records; everything from here to an Adapter is the same on every platform.

// Interface operational states, numbered as the interface MIB numbers them.
enum class OperStatus : std::uint8_t {
  Up = 1,
  Down = 2,
  Testing = 3,
  Unknown = 4,
  Dormant = 5,
  NotPresent = 6,
  LowerLayerDown = 7,
};

// Interface type numbers of the IANA ifType table that the listing tells apart.
namespace if_type {
inline constexpr std::uint32_t kOther = 1;
inline constexpr std::uint32_t kEthernet = 6;
inline constexpr std::uint32_t kPpp = 23;
inline constexpr std::uint32_t kSoftwareLoopback = 24;
inline constexpr std::uint32_t kPropVirtual = 53;
inline constexpr std::uint32_t kFastEthernet = 62;
inline constexpr std::uint32_t kIeee80211 = 71;
inline constexpr std::uint32_t kGigabitEthernet = 117;
inline constexpr std::uint32_t kTunnel = 131;
}  // namespace if_type

struct UnicastIpv4 {
  Ipv4Addr address;
  std::uint8_t prefix = 0;  // on-link prefix length
  bool operator==(const UnicastIpv4&) const = default;
};

struct GatewayAddress {
  IpAddr address;
  // The hardware address an ARP request from the interface's first IPv4 address
  // got back from this gateway; empty when it was not asked or did not answer.
  std::vector<std::uint8_t> arp_reply;
  bool operator==(const GatewayAddress&) const = default;
};

struct InterfaceRecord {
  std::optional<std::string> friendly_name;                   // UTF-8
  std::string adapter_name;                                   // the system's identifier text
  std::string description;                                    // UTF-8; empty when unknown
  std::optional<std::vector<std::uint8_t>> physical_address;  // none: no hardware address at all
  std::uint32_t if_type = if_type::kOther;
  OperStatus oper_status = OperStatus::Unknown;
  std::vector<UnicastIpv4> unicast;      // in the system's order
  std::vector<GatewayAddress> gateways;  // IPv4 and IPv6, in the system's order
  std::vector<IpAddr> dns_servers;       // in the system's order
};

// Which gateways of `record` the gateway rule needs an ARP answer from, and the
// address the requests are sent from. None when the rule shows no gateway anyway
// (interface down, no IPv4 address, no IPv4 gateway).
struct ArpNeed {
  Ipv4Addr source;
  std::vector<std::size_t> gateways;  // indexes into record.gateways
};
std::optional<ArpNeed> arp_need(const InterfaceRecord& record);

AdapterKind adapter_kind_for(std::uint32_t if_type);
Adapter adapter_from_interface(const InterfaceRecord& record);
// Drops loopback interfaces, maps the rest and sorts them stably.
std::vector<Adapter> adapters_from_interfaces(const std::vector<InterfaceRecord>& records);

}  // namespace netcore
