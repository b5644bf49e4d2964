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

namespace netcore::rtnl {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Visits the attributes that follow a fixed header of `header_size` bytes.
template <class Visit>
void for_each_attr(const nlmsghdr& msg, std::size_t header_size, Visit visit) {
  const std::size_t start = NLMSG_LENGTH(NLMSG_ALIGN(header_size));
  if (msg.nlmsg_len < start) return;
  int len = static_cast<int>(msg.nlmsg_len - start);
  auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(&msg) + start);
  for (; RTA_OK(attr, len); attr = RTA_NEXT(attr, len)) visit(*attr);
}

template <class Visit>
void for_each_nested(const rtattr& parent, Visit visit) {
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
  if (attr_size(attr) < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, attr_data(attr), sizeof(T));
  return value;
}

std::string attr_string(const rtattr& attr) {
  const char* data = reinterpret_cast<const char*>(attr_data(attr));
  return std::string(data, strnlen(data, attr_size(attr)));
}

// Runs one dump request and hands every answer message to `parse`. The kernel
// marks a dump that raced with a change; such a dump is repeated from scratch.
template <class T, class Body, class Parse>
Result<std::vector<T>> dump(std::uint16_t type, const Body& body, Parse parse) {
  struct Request {
    nlmsghdr header;
    Body body;
  };
  constexpr int kAttempts = 3;
  std::vector<char> buffer(64 * 1024);
  for (int attempt = 1;; ++attempt) {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0) return std::unexpected(CoreError::io_errno(errno));
    Request request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body = body;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0)
      return std::unexpected(CoreError::io_errno(errno));

    std::vector<T> out;
    bool interrupted = false;
    for (bool done = false; !done;) {
      ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(CoreError::io_errno(errno));
      }
      if (got == 0) return std::unexpected(CoreError::io_other("netlink: closed during a dump"));
      int len = static_cast<int>(got);
      for (auto* msg = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(msg, len);
           msg = NLMSG_NEXT(msg, len)) {
        if (msg->nlmsg_seq != request.header.nlmsg_seq) continue;
        if (msg->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
        if (msg->nlmsg_type == NLMSG_DONE) {
          done = true;
          break;
        }
        if (msg->nlmsg_type == NLMSG_ERROR) {
          const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(msg));
          if (err->error == 0) continue;
          return std::unexpected(CoreError::io_errno(-err->error));
        }
        parse(*msg, out);
      }
    }
    if (!interrupted || attempt == kAttempts) return out;
  }
}

}  // namespace

Result<std::vector<Link>> dump_links() {
  ifinfomsg body{};
  body.ifi_family = AF_UNSPEC;
  return dump<Link>(RTM_GETLINK, body, [](const nlmsghdr& msg, std::vector<Link>& out) {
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
          link.address.emplace(attr_data(attr), attr_data(attr) + attr_size(attr));
          break;
        case IFLA_OPERSTATE:
          link.operstate = attr_value<std::uint8_t>(attr).value_or(IF_OPER_UNKNOWN);
          break;
        case IFLA_LINKINFO:
          for_each_nested(attr, [&](const rtattr& inner) {
            if (inner.rta_type == IFLA_INFO_KIND) link.kind = attr_string(inner);
          });
          break;
        default:
          break;
      }
    });
    out.push_back(std::move(link));
  });
}

Result<std::vector<Ipv4Address>> dump_ipv4_addresses() {
  ifaddrmsg body{};
  body.ifa_family = AF_INET;
  return dump<Ipv4Address>(RTM_GETADDR, body, [](const nlmsghdr& msg, std::vector<Ipv4Address>& out) {
    if (msg.nlmsg_type != RTM_NEWADDR || msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&msg));
    if (info->ifa_family != AF_INET) return;
    std::optional<in_addr> local, address;
    for_each_attr(msg, sizeof(ifaddrmsg), [&](const rtattr& attr) {
      // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is ours.
      if (attr.rta_type == IFA_LOCAL) local = attr_value<in_addr>(attr);
      if (attr.rta_type == IFA_ADDRESS) address = attr_value<in_addr>(attr);
    });
    if (!local) local = address;
    if (!local) return;
    out.push_back(Ipv4Address{static_cast<int>(info->ifa_index), *local, info->ifa_prefixlen});
  });
}

namespace {

void add_gateway(std::vector<DefaultGateway>& out, int index, int family, const void* data,
                 std::size_t size) {
  DefaultGateway gateway;
  gateway.index = index;
  gateway.family = family;
  const std::size_t want = family == AF_INET ? 4 : 16;
  if (index <= 0 || size < want) return;
  std::memcpy(gateway.address.data(), data, want);
  out.push_back(gateway);
}

// A gateway given as RTA_GATEWAY (same family as the route) or RTA_VIA (any family).
struct HopGateway {
  int family = AF_UNSPEC;
  const void* data = nullptr;
  std::size_t size = 0;
};

HopGateway hop_gateway(const rtattr& attr, int route_family) {
  if (attr.rta_type == RTA_GATEWAY) return {route_family, attr_data(attr), attr_size(attr)};
  if (attr.rta_type == RTA_VIA && attr_size(attr) >= sizeof(rtvia)) {
    const auto* via = reinterpret_cast<const rtvia*>(attr_data(attr));
    return {via->rtvia_family, via->rtvia_addr, attr_size(attr) - sizeof(rtvia)};
  }
  return {};
}

void parse_default_route(const nlmsghdr& msg, std::vector<DefaultGateway>& out) {
  if (msg.nlmsg_type != RTM_NEWROUTE || msg.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&msg));
  if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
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
  if (table != RT_TABLE_MAIN) return;
  if (single.data) add_gateway(out, oif, single.family, single.data, single.size);
  if (!multipath) return;
  int len = static_cast<int>(RTA_PAYLOAD(multipath));
  for (auto* hop = static_cast<const rtnexthop*>(RTA_DATA(multipath)); RTNH_OK(hop, len);
       len -= NLMSG_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
    int attrs_len = hop->rtnh_len - static_cast<int>(sizeof(rtnexthop));
    for (auto* attr = RTNH_DATA(hop); RTA_OK(attr, attrs_len); attr = RTA_NEXT(attr, attrs_len)) {
      HopGateway gateway = hop_gateway(*attr, route->rtm_family);
      if (gateway.data) add_gateway(out, hop->rtnh_ifindex, gateway.family, gateway.data, gateway.size);
    }
  }
}

}  // namespace

Result<std::vector<DefaultGateway>> dump_default_gateways() {
  std::vector<DefaultGateway> all;
  for (int family : {AF_INET, AF_INET6}) {
    rtmsg body{};
    body.rtm_family = static_cast<unsigned char>(family);
    auto part = dump<DefaultGateway>(RTM_GETROUTE, body, parse_default_route);
    if (!part) return part;
    all.insert(all.end(), part->begin(), part->end());
  }
  return all;
}

Result<std::vector<Neighbour>> dump_ipv4_neighbours() {
  ndmsg body{};
  body.ndm_family = AF_INET;
  return dump<Neighbour>(RTM_GETNEIGH, body, [](const nlmsghdr& msg, std::vector<Neighbour>& out) {
    if (msg.nlmsg_type != RTM_NEWNEIGH || msg.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return;
    const auto* info = static_cast<const ndmsg*>(NLMSG_DATA(&msg));
    if (info->ndm_family != AF_INET) return;
    Neighbour neighbour;
    neighbour.index = info->ndm_ifindex;
    neighbour.state = info->ndm_state;
    bool has_dst = false;
    for_each_attr(msg, sizeof(ndmsg), [&](const rtattr& attr) {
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
  });
}

}  // namespace netcore::rtnl
