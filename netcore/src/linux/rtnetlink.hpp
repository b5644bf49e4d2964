// A small rtnetlink client: the dumps the adapter listing needs (links, IPv4
// addresses, default routes, IPv4 neighbours), decoded into plain records.
#pragma once

#include <linux/netlink.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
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

// One next hop of a default route in the main table.
struct DefaultRoute {
  int index = 0;                           // the outgoing interface
  int route_family = AF_INET;              // of the route
  int family = AF_UNSPEC;                  // of the gateway address; AF_UNSPEC for a route without one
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
Result<std::vector<DefaultRoute>> dump_default_routes();
Result<std::vector<Neighbour>> dump_ipv4_neighbours();

// The decoding behind the dumps, apart from the socket so that any bytes can be
// fed to it. A message has passed NLMSG_OK; nothing past its nlmsg_len is read,
// and what does not fit is left out.
void parse_link(const nlmsghdr& msg, std::vector<Link>& out);
void parse_ipv4_address(const nlmsghdr& msg, std::vector<Ipv4Address>& out);
void parse_default_route(const nlmsghdr& msg, std::vector<DefaultRoute>& out);
void parse_ipv4_neighbour(const nlmsghdr& msg, std::vector<Neighbour>& out);

struct DumpProgress {
  bool done = false;         // the end of the dump was read
  bool interrupted = false;  // the kernel marked the dump as raced with a change
};

// Reads one datagram of a dump's answer: every message of request `seq` up to the
// end of the dump goes to `visit`. An error message, or an end that carries an
// error, gives that error.
Result<void> read_dump_datagram(const char* data, std::size_t size, std::uint32_t seq, DumpProgress& progress,
                                const std::function<void(const nlmsghdr&)>& visit);

}  // namespace netcore::rtnl
