// A small rtnetlink client: the dumps the adapter listing needs (links, IPv4
// addresses, default routes, IPv4 neighbours), decoded into plain records.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netcore/error.hpp"

namespace netcore::rtnl {

struct Link {
  int index = 0;
  std::string name;                                  // raw bytes as the kernel holds them
  std::uint16_t hw_type = 0;                         // ARPHRD_*
  std::uint32_t flags = 0;                           // IFF_*
  std::uint8_t operstate = 0;                        // IF_OPER_*
  std::optional<std::vector<std::uint8_t>> address;  // absent when the device has none
  std::string kind;  // IFLA_INFO_KIND ("veth", "bridge", "tun", ...); empty for hardware
};

struct Ipv4Address {
  int index = 0;
  in_addr local{};
  std::uint8_t prefix = 0;
};

// The next hop of a default route in the main table.
struct DefaultGateway {
  int index = 0;
  int family = AF_INET;                    // of the gateway address, not of the route
  std::array<std::uint8_t, 16> address{};  // first 4 bytes for IPv4
};

struct Neighbour {
  int index = 0;
  in_addr address{};
  std::uint16_t state = 0;  // NUD_*
  std::vector<std::uint8_t> lladdr;
};

// Links in the kernel's order (by index).
Result<std::vector<Link>> dump_links();
// IPv4 addresses in the order the kernel reports them for each link.
Result<std::vector<Ipv4Address>> dump_ipv4_addresses();
// Default routes of the main table, IPv4 ones first, each family in the kernel's
// order (lowest metric first); multipath routes give one entry per hop.
Result<std::vector<DefaultGateway>> dump_default_gateways();
Result<std::vector<Neighbour>> dump_ipv4_neighbours();

}  // namespace netcore::rtnl
