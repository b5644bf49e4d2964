/*
 * Reads the kernel's link, IPv4 address, default route and IPv4 neighbour tables over a route
 * netlink socket and turns each into a vector of plain records. Each public dump_ function fills a
 * request body and hands it to dump, which sends one dump request and passes every received
 * datagram to read_dump_datagram. That function forwards each data message of the request's
 * sequence to a parse_ function. Each parse_ function skips messages of the wrong type or too
 * short for their fixed header, then walks the attributes with for_each_attr. A dump the kernel
 * marks as interrupted is run again, at most three times in all.
 */
#include "linux/rtnetlink.hpp"

#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "linux/fd.hpp"

namespace netcore::rtnl {
namespace {

using platform::Fd;

// Visits the attributes that follow a fixed header of `header_size` bytes.
template <class Visit>
void for_each_attr(const nlmsghdr& msg, std::size_t header_size, Visit visit) {
  // NLMSG_LENGTH adds the aligned netlink header, so start is the offset of the first attribute
  // from the start of the message.
  const std::size_t start = NLMSG_LENGTH(NLMSG_ALIGN(header_size));
  if (msg.nlmsg_len < start) return;
  // RTA_OK stops at an attribute shorter than its own header or one running past len, so a
  // malformed tail ends the walk instead of being read.
  int len = static_cast<int>(msg.nlmsg_len - start);
  auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(&msg) + start);
  for (; RTA_OK(attr, len); attr = RTA_NEXT(attr, len)) visit(*attr);
}

template <class Visit>
void for_each_nested(const rtattr& parent, Visit visit) {
  // The walk is bounded by the parent's payload, so a nested attribute can never reach past its
  // parent.
  int len = static_cast<int>(RTA_PAYLOAD(&parent));
  auto* attr = static_cast<const rtattr*>(RTA_DATA(&parent));
  for (; RTA_OK(attr, len); attr = RTA_NEXT(attr, len)) visit(*attr);
}

const std::uint8_t* attr_data(const rtattr& attr) {
  return static_cast<const std::uint8_t*>(RTA_DATA(&attr));
}
std::size_t attr_size(const rtattr& attr) { return RTA_PAYLOAD(&attr); }

template <class T>
std::optional<T> attr_value(const rtattr& attr) {
  // An attribute shorter than T yields nothing rather than a partial value; a longer one is read
  // from its first sizeof(T) bytes, and memcpy needs no alignment of the payload.
  if (attr_size(attr) < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, attr_data(attr), sizeof(T));
  return value;
}

std::string attr_string(const rtattr& attr) {
  const char* data = reinterpret_cast<const char*>(attr_data(attr));
  // strnlen keeps the read inside the payload: a name without a closing NUL still ends at the
  // payload's last byte, and an early NUL ends it there.
  return std::string(data, strnlen(data, attr_size(attr)));
}

// Runs one dump request and hands every answer message to `parse`. The kernel
// marks a dump that raced with a change; such a dump is repeated from scratch.
template <class T, class Body>
Result<std::vector<T>> dump(std::uint16_t type, const Body& body,
                            void (*parse)(const nlmsghdr&, std::vector<T>&)) {
  struct Request {
    nlmsghdr header;
    Body body;
  };
  constexpr int kAttempts = 3;
  std::vector<char> buffer(64 * 1024);
  for (int attempt = 1;; ++attempt) {
    // Each attempt uses a new socket, so replies left over from an interrupted dump cannot mix
    // into the next one.
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0) return std::unexpected(CoreError::io_errno(errno));
    Request request{};
    // The length covers the header plus the body, including any padding inside Request.
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // read_dump_datagram skips every message whose sequence number differs from this one.
    request.header.nlmsg_seq = 1;
    request.body = body;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0)
      return std::unexpected(CoreError::io_errno(errno));

    std::vector<T> out;
    DumpProgress progress;
    while (!progress.done) {
      ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(CoreError::io_errno(errno));
      }
      if (got == 0) return std::unexpected(CoreError::io_other("netlink: closed during a dump"));
      auto read = read_dump_datagram(buffer.data(), static_cast<std::size_t>(got), request.header.nlmsg_seq,
                                     progress, [&](const nlmsghdr& msg) { parse(msg, out); });
      if (!read) return std::unexpected(std::move(read.error()));
    }
    // After the third interrupted dump its records are returned as they are, not as an error.
    if (!progress.interrupted || attempt == kAttempts) return out;
  }
}

// A gateway given as RTA_GATEWAY (same family as the route) or RTA_VIA (any family).
struct HopGateway {
  int family = AF_UNSPEC;
  const void* data = nullptr;
  std::size_t size = 0;
};

HopGateway hop_gateway(const rtattr& attr, int route_family) {
  // RTA_GATEWAY carries no family, so it takes the route's. RTA_VIA starts with its own family;
  // for example, an 18-byte RTA_VIA payload gives that family and 16 address bytes after the
  // 2-byte rtvia header.
  if (attr.rta_type == RTA_GATEWAY) return {route_family, attr_data(attr), attr_size(attr)};
  if (attr.rta_type == RTA_VIA && attr_size(attr) >= sizeof(rtvia)) {
    const auto* via = reinterpret_cast<const rtvia*>(attr_data(attr));
    return {via->rtvia_family, via->rtvia_addr, attr_size(attr) - sizeof(rtvia)};
  }
  // A null data pointer means no gateway was found; the multipath walk relies on this.
  return {};
}

// One entry per next hop; a gateway that is not a whole IPv4 or IPv6 address
// leaves the route without one.
void add_route(std::vector<DefaultRoute>& out, int index, int route_family, const HopGateway& gateway) {
  // A route without an output interface (index 0) is dropped.
  if (index <= 0) return;
  DefaultRoute route;
  route.index = index;
  route.route_family = route_family;
  // For example, an AF_INET6 gateway with 16 bytes gets family AF_INET6 and an address. A 3-byte
  // IPv4 gateway, or none at all, keeps family AF_UNSPEC, but the route is still added.
  const std::size_t want = gateway.family == AF_INET ? 4 : gateway.family == AF_INET6 ? 16 : 0;
  if (want > 0 && gateway.size >= want) {
    route.family = gateway.family;
    std::memcpy(route.address.data(), gateway.data, want);
  }
  out.push_back(route);
}

// NLMSG_OK, with the lengths compared as the unsigned numbers they are once
// `len` is known not to be negative.
bool message_fits(const nlmsghdr* msg, int len) {
  return len >= static_cast<int>(sizeof(nlmsghdr)) && msg->nlmsg_len >= sizeof(nlmsghdr) &&
         msg->nlmsg_len <= static_cast<unsigned>(len);
}

}  // namespace

Result<void> read_dump_datagram(const char* data, std::size_t size, std::uint32_t seq, DumpProgress& progress,
                                const std::function<void(const nlmsghdr&)>& visit) {
  int len = static_cast<int>(size);
  for (auto* msg = reinterpret_cast<const nlmsghdr*>(data); message_fits(msg, len); msg = NLMSG_NEXT(msg, len)) {
    // Messages of other sequences are skipped; len still shrinks past them through NLMSG_NEXT.
    if (msg->nlmsg_seq != seq) continue;
    if (msg->nlmsg_flags & NLM_F_DUMP_INTR) progress.interrupted = true;
    // The end of a dump carries the error that cut it short, if any; an error
    // message always carries one.
    const bool has_error = msg->nlmsg_len >= NLMSG_LENGTH(sizeof(int));
    int error = 0;
    // The leading int is the dump's error for NLMSG_DONE and the error field of nlmsgerr for
    // NLMSG_ERROR, as a negated errno.
    if (has_error) std::memcpy(&error, NLMSG_DATA(msg), sizeof error);
    if (msg->nlmsg_type == NLMSG_DONE) {
      progress.done = true;
      if (error < 0) return std::unexpected(CoreError::io_errno(-error));
      // Anything after the end of the dump in the same datagram is ignored.
      break;
    }
    if (msg->nlmsg_type == NLMSG_ERROR) {
      if (!has_error) return std::unexpected(CoreError::io_other("netlink: a truncated error message"));
      // An error of 0 is an acknowledgement, not a failure.
      if (error == 0) continue;
      return std::unexpected(CoreError::io_errno(-error));
    }
    visit(*msg);
  }
  return {};
}

void parse_link(const nlmsghdr& msg, std::vector<Link>& out) {
  // A link missing an attribute keeps the Link default for that field; an empty IFLA_OPERSTATE
  // gives IF_OPER_UNKNOWN.
  if (msg.nlmsg_type != RTM_NEWLINK || msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&msg));
  Link link;
  link.index = info->ifi_index;
  link.hw_type = info->ifi_type;
  link.flags = info->ifi_flags;
  for_each_attr(msg, sizeof(ifinfomsg), [&](const rtattr& attr) {
    switch (attr.rta_type) {
      case IFLA_IFNAME:
        link.name = attr_string(attr);
        break;
      case IFLA_ADDRESS:
        // The whole payload is kept, so the vector's size is the hardware address length the
        // kernel reports.
        link.address.emplace(attr_data(attr), attr_data(attr) + attr_size(attr));
        break;
      case IFLA_OPERSTATE:
        link.operstate = attr_value<std::uint8_t>(attr).value_or(IF_OPER_UNKNOWN);
        break;
      case IFLA_LINKINFO:
        for_each_nested(attr, [&](const rtattr& inner) {
          // If the kind appears twice, the later one wins.
          if (inner.rta_type == IFLA_INFO_KIND) link.kind = attr_string(inner);
        });
        break;
      default:
        break;
    }
  });
  out.push_back(std::move(link));
}

void parse_ipv4_address(const nlmsghdr& msg, std::vector<Ipv4Address>& out) {
  if (msg.nlmsg_type != RTM_NEWADDR || msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
  const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&msg));
  if (info->ifa_family != AF_INET) return;
  std::optional<in_addr> local, address;
  for_each_attr(msg, sizeof(ifaddrmsg), [&](const rtattr& attr) {
    // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is ours.
    if (attr.rta_type == IFA_LOCAL) local = attr_value<in_addr>(attr);
    if (attr.rta_type == IFA_ADDRESS) address = attr_value<in_addr>(attr);
  });
  // Without IFA_LOCAL, IFA_ADDRESS stands for the address. With neither, or only ones shorter than
  // in_addr, the entry is dropped.
  if (!local) local = address;
  if (!local) return;
  out.push_back(Ipv4Address{static_cast<int>(info->ifa_index), *local, info->ifa_prefixlen});
}

void parse_default_route(const nlmsghdr& msg, std::vector<DefaultRoute>& out) {
  if (msg.nlmsg_type != RTM_NEWROUTE || msg.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&msg));
  if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
  // rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, carries the full id and
  // overrides it.
  std::uint32_t table = route->rtm_table;
  int oif = 0;
  HopGateway single;
  const rtattr* multipath = nullptr;
  for_each_attr(msg, sizeof(rtmsg), [&](const rtattr& attr) {
    switch (attr.rta_type) {
      case RTA_TABLE:
        table = attr_value<std::uint32_t>(attr).value_or(table);
        break;
      case RTA_OIF:
        oif = attr_value<int>(attr).value_or(0);
        break;
      case RTA_GATEWAY:
      case RTA_VIA:
        single = hop_gateway(attr, route->rtm_family);
        break;
      case RTA_MULTIPATH:
        multipath = &attr;
        break;
      default:
        break;
    }
  });
  // Defaults in any table other than main, such as policy-routing tables, are ignored.
  if (table != RT_TABLE_MAIN) return;
  // Without RTA_MULTIPATH the one hop comes from RTA_OIF and the last RTA_GATEWAY or RTA_VIA seen.
  if (!multipath) return add_route(out, oif, route->rtm_family, single);
  // RTNH_OK reads a hop's length before it knows the hop is there: check first.
  const char* at = static_cast<const char*>(RTA_DATA(multipath));
  for (int len = static_cast<int>(RTA_PAYLOAD(multipath)); len >= static_cast<int>(sizeof(rtnexthop));) {
    const auto* hop = reinterpret_cast<const rtnexthop*>(at);
    // A hop whose length is below its header or beyond the remaining payload ends the walk; hops
    // already added stay.
    if (hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > len) break;
    HopGateway gateway;
    int attrs_len = hop->rtnh_len - static_cast<int>(sizeof(rtnexthop));
    for (auto* attr = RTNH_DATA(hop); RTA_OK(attr, attrs_len); attr = RTA_NEXT(attr, attrs_len))
      if (HopGateway found = hop_gateway(*attr, route->rtm_family); found.data) gateway = found;
    add_route(out, hop->rtnh_ifindex, route->rtm_family, gateway);
    // Hops advance by their aligned length; if that overshoots len, the loop condition ends the
    // walk.
    len -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
    at += RTNH_ALIGN(hop->rtnh_len);
  }
}

void parse_ipv4_neighbour(const nlmsghdr& msg, std::vector<Neighbour>& out) {
  if (msg.nlmsg_type != RTM_NEWNEIGH || msg.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return;
  const auto* info = static_cast<const ndmsg*>(NLMSG_DATA(&msg));
  if (info->ndm_family != AF_INET) return;
  Neighbour neighbour;
  neighbour.index = info->ndm_ifindex;
  neighbour.state = info->ndm_state;
  bool has_dst = false;
  for_each_attr(msg, sizeof(ndmsg), [&](const rtattr& attr) {
    // A destination shorter than in_addr is ignored, and a neighbour without a destination is not
    // kept.
    if (attr.rta_type == NDA_DST) {
      if (auto dst = attr_value<in_addr>(attr)) {
        neighbour.address = *dst;
        has_dst = true;
      }
    }
    if (attr.rta_type == NDA_LLADDR)
      neighbour.lladdr.assign(attr_data(attr), attr_data(attr) + attr_size(attr));
  });
  if (has_dst) out.push_back(std::move(neighbour));
}

Result<std::vector<Link>> dump_links() {
  ifinfomsg body{};
  body.ifi_family = AF_UNSPEC;
  return dump<Link>(RTM_GETLINK, body, parse_link);
}

Result<std::vector<Ipv4Address>> dump_ipv4_addresses() {
  ifaddrmsg body{};
  body.ifa_family = AF_INET;
  return dump<Ipv4Address>(RTM_GETADDR, body, parse_ipv4_address);
}

Result<std::vector<DefaultRoute>> dump_default_routes() {
  std::vector<DefaultRoute> all;
  // IPv4 routes come before IPv6 ones; if either dump fails, its error is returned and routes
  // already gathered are dropped.
  for (int family : {AF_INET, AF_INET6}) {
    rtmsg body{};
    body.rtm_family = static_cast<unsigned char>(family);
    auto part = dump<DefaultRoute>(RTM_GETROUTE, body, parse_default_route);
    if (!part) return part;
    all.insert(all.end(), part->begin(), part->end());
  }
  return all;
}

Result<std::vector<Neighbour>> dump_ipv4_neighbours() {
  ndmsg body{};
  body.ndm_family = AF_INET;
  return dump<Neighbour>(RTM_GETNEIGH, body, parse_ipv4_neighbour);
}

}  // namespace netcore::rtnl
