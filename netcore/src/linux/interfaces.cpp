#include "linux/interfaces.hpp"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "adapters_platform.hpp"
#include "linux/arp.hpp"
#include "netcore/exec.hpp"

namespace netcore::platform {
namespace {

constexpr std::chrono::milliseconds kArpWait{1000};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

std::string_view drop_zone(std::string_view text) { return text.substr(0, text.find('%')); }

// Ethernet-framed link kinds that carry their frames over another network.
const std::set<std::string, std::less<>> kEthernetTunnelKinds = {
    "tun", "vxlan", "geneve", "gretap", "ip6gretap", "erspan", "ip6erspan", "bareudp"};

}  // namespace

// Linux link types in the interface-type numbering of the listing:
//   loopback (ARPHRD_LOOPBACK or IFF_LOOPBACK)                       24 software loopback
//   802.11 framing, or an Ethernet-framed hardware link with wireless/ 71 IEEE 802.11
//   or phy80211 in sysfs
//   Ethernet-framed hardware link with a bus device (no link kind)     6 Ethernet
//   Ethernet-framed tunnels: tap ("tun" kind), vxlan, geneve, gretap  131 tunnel
//   other Ethernet-framed virtual links: veth, bridge, bond, macvlan,  53 proprietary virtual
//   dummy, vlan, ipvlan, ... (and hardware-less links without a kind)
//   PPP                                                                23 PPP
//   layer-3 tunnels: tun, wireguard (ARPHRD_NONE), ipip, sit, gre,    131 tunnel
//   ip6tnl, ip6gre
//   InfiniBand                                                        199 InfiniBand
//   anything else                                                       1 other
std::uint32_t if_type_for(const rtnl::Link& link, const DeviceFacts& facts) {
  if (link.hw_type == ARPHRD_LOOPBACK || (link.flags & IFF_LOOPBACK)) return if_type::kSoftwareLoopback;
  switch (link.hw_type) {
    case ARPHRD_ETHER:
      if (!link.kind.empty())
        return kEthernetTunnelKinds.contains(link.kind) ? if_type::kTunnel : if_type::kPropVirtual;
      if (facts.wireless) return if_type::kIeee80211;
      return facts.has_device ? if_type::kEthernet : if_type::kPropVirtual;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
      return if_type::kIeee80211;
    case ARPHRD_PPP:
      return if_type::kPpp;
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
      return if_type::kTunnel;
    case ARPHRD_INFINIBAND:
      return 199;
    default:
      return if_type::kOther;
  }
}

// Drivers that do not track carrier leave operstate "unknown"; such a link is up
// when it is administratively up and running.
OperStatus oper_status_for(std::uint8_t operstate, std::uint32_t flags) {
  switch (operstate) {
    case IF_OPER_UP:
      return OperStatus::Up;
    case IF_OPER_DOWN:
      return OperStatus::Down;
    case IF_OPER_LOWERLAYERDOWN:
      return OperStatus::LowerLayerDown;
    case IF_OPER_NOTPRESENT:
      return OperStatus::NotPresent;
    case IF_OPER_TESTING:
      return OperStatus::Testing;
    case IF_OPER_DORMANT:
      return OperStatus::Dormant;
    default:
      if ((flags & IFF_UP) && (flags & IFF_RUNNING)) return OperStatus::Up;
      return (flags & IFF_UP) ? OperStatus::Unknown : OperStatus::Down;
  }
}

std::vector<IpAddr> parse_resolv_conf(std::string_view text) {
  std::vector<IpAddr> servers;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string keyword, address;
    if (!(words >> keyword >> address) || keyword != "nameserver") continue;
    if (auto parsed = parse_ip_addr(drop_zone(address))) servers.push_back(*parsed);
  }
  return servers;
}

// Lines look like "Link 2 (eth0): 192.168.1.1 [fe80::1%2]:53#dns.example"; an
// address may carry a port, a zone and a server name.
std::map<int, std::vector<IpAddr>> parse_resolvectl_dns(std::string_view text,
                                                        const std::map<int, std::string>& names) {
  std::map<int, std::vector<IpAddr>> servers;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    // An interface name holds no ':' or blank, so the first "): " ends it.
    std::string_view rest = line;
    if (!rest.starts_with("Link ")) continue;
    rest.remove_prefix(5);
    const std::size_t open = rest.find(" (");
    const std::size_t close = rest.find("):");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    int index = 0;
    const std::string_view digits = rest.substr(0, open);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc{} || end != digits.data() + digits.size()) continue;
    const std::string_view name = rest.substr(open + 2, close - open - 2);
    auto known = names.find(index);
    if (known == names.end() || known->second != name) continue;
    auto& list = servers[index];
    std::istringstream words{std::string(rest.substr(close + 2))};
    for (std::string word; words >> word;) {
      std::string_view token = word;
      token = token.substr(0, token.find('#'));
      if (token.starts_with('[')) {
        token = token.substr(1, token.find(']') - 1);
      } else if (std::count(token.begin(), token.end(), ':') == 1) {
        token = token.substr(0, token.find(':'));  // IPv4 with a port
      }
      if (auto parsed = parse_ip_addr(drop_zone(token))) list.push_back(*parsed);
    }
  }
  return servers;
}

std::string udev_model_name(std::string_view record) {
  constexpr std::string_view kKey = "E:ID_MODEL_FROM_DATABASE=";
  std::istringstream lines{std::string(record)};
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(kKey)) return decode_lossy_utf8(std::string_view(line).substr(kKey.size()));
  return {};
}

namespace {

// resolved manages name resolution when the resolver file sends lookups to its
// stub listener (127.0.0.53 or 127.0.0.54). The file's content decides, not where
// it links to: `ip netns exec` mounts a namespace's own file over the link's target.
bool resolved_manages_dns(const std::vector<IpAddr>& resolv_conf_servers) {
  return std::any_of(resolv_conf_servers.begin(), resolv_conf_servers.end(), [](const IpAddr& server) {
    return server == IpAddr{Ipv4Addr{{127, 0, 0, 53}}} || server == IpAddr{Ipv4Addr{{127, 0, 0, 54}}};
  });
}

std::optional<std::string> resolvectl_dns_output() {
  auto output = run_command(CommandSpec{"resolvectl", {"--no-pager", "dns"}});
  if (!output) return std::nullopt;
  return std::move(*output);
}

// DNS servers per interface index: systemd-resolved's per-link servers where it
// manages name resolution, else the resolver file's servers for every interface
// that holds an IPv4 default route (the resolver file is not per link).
std::map<int, std::vector<IpAddr>> dns_servers(const std::vector<rtnl::Link>& links,
                                               const std::vector<rtnl::DefaultRoute>& routes) {
  auto file_servers = parse_resolv_conf(read_file("/etc/resolv.conf").value_or(""));
  if (resolved_manages_dns(file_servers)) {
    std::map<int, std::string> names;
    for (const auto& link : links) names[link.index] = decode_lossy_utf8(link.name);
    if (auto output = resolvectl_dns_output()) return parse_resolvectl_dns(*output, names);
    // resolved's own file lists the upstream servers behind its stub.
    if (auto upstream = read_file("/run/systemd/resolve/resolv.conf"))
      file_servers = parse_resolv_conf(*upstream);
  }
  std::map<int, std::vector<IpAddr>> servers;
  for (const auto& route : routes)
    if (route.route_family == AF_INET) servers.try_emplace(route.index, file_servers);
  return servers;
}

InterfaceRecord record_for(const rtnl::Link& link) {
  InterfaceRecord record;
  // Kernel names are bytes; the listing carries UTF-8, as the page needs.
  record.friendly_name = decode_lossy_utf8(link.name);
  record.adapter_name = std::to_string(link.index);
  record.physical_address = link.address;
  record.oper_status = oper_status_for(link.operstate, link.flags);
  DeviceFacts facts;
  // Only hardware links (no kind) can be wireless or have a bus device and a model.
  if (link.kind.empty() && link.hw_type == ARPHRD_ETHER) {
    const std::string sys = "/sys/class/net/" + link.name;
    facts.wireless = exists(sys + "/wireless") || exists(sys + "/phy80211");
    facts.has_device = exists(sys + "/device");
    if (facts.has_device)
      record.description =
          udev_model_name(read_file("/run/udev/data/n" + std::to_string(link.index)).value_or(""));
  }
  record.if_type = if_type_for(link, facts);
  return record;
}

}  // namespace

std::vector<InterfaceRecord> enumerate_interfaces() {
  auto links = rtnl::dump_links();
  auto addresses = rtnl::dump_ipv4_addresses();
  if (!links || !addresses) return {};
  auto routes = rtnl::dump_default_routes().value_or(std::vector<rtnl::DefaultRoute>{});

  std::vector<InterfaceRecord> records;
  std::map<int, std::size_t> by_index;
  for (const auto& link : *links) {
    by_index[link.index] = records.size();
    records.push_back(record_for(link));
  }
  for (const auto& address : *addresses) {
    auto at = by_index.find(address.index);
    if (at == by_index.end()) continue;
    UnicastIpv4 entry;
    std::memcpy(entry.address.octets.data(), &address.local, 4);
    entry.prefix = address.prefix;
    records[at->second].unicast.push_back(entry);
  }
  for (const auto& route : routes) {
    auto at = by_index.find(route.index);
    if (at == by_index.end() || route.family == AF_UNSPEC) continue;
    GatewayAddress entry;
    if (route.family == AF_INET6) {
      Ipv6Addr v6;
      std::copy(route.address.begin(), route.address.end(), v6.octets.begin());
      entry.address = v6;
    } else {
      Ipv4Addr v4;
      std::copy_n(route.address.begin(), 4, v4.octets.begin());
      entry.address = v4;
    }
    records[at->second].gateways.push_back(entry);
  }

  // Every gateway is asked at once; the DNS lookup runs while the answers come in.
  struct Asked {
    std::size_t record;
    std::size_t gateway;
  };
  std::vector<ArpQuery> queries;
  std::vector<Asked> asked;
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto need = arp_need(records[i]);
    if (!need) continue;
    const rtnl::Link& link = (*links)[i];
    for (std::size_t g : need->gateways) {
      ArpQuery query;
      query.index = link.index;
      query.name = link.name;
      query.hw_type = link.hw_type;
      query.hw_address = link.address.value_or(std::vector<std::uint8_t>{});
      std::memcpy(&query.source, need->source.octets.data(), 4);
      std::memcpy(&query.target, std::get<Ipv4Addr>(records[i].gateways[g].address).octets.data(), 4);
      queries.push_back(std::move(query));
      asked.push_back({i, g});
    }
  }
  ArpProbe probe(std::move(queries), kArpWait);
  auto dns = dns_servers(*links, routes);
  auto answers = probe.finish();
  for (std::size_t q = 0; q < asked.size(); ++q)
    records[asked[q].record].gateways[asked[q].gateway].arp_reply = std::move(answers[q]);
  for (auto& [index, servers] : dns) {
    auto at = by_index.find(index);
    if (at != by_index.end()) records[at->second].dns_servers = std::move(servers);
  }
  return records;
}

}  // namespace netcore::platform
