/*
 * Finds the hardware address of each queried IPv4 target, with every request in flight at once
 * under one shared deadline. The constructor first reads the kernel neighbour table, then picks a
 * way for each query that is still open. It sends raw ARP requests when a packet socket opens and
 * the link is Ethernet with a usable address of its own. Otherwise it sends an ICMP echo, and
 * failing that an empty UDP datagram that makes the kernel resolve the target. finish() then polls
 * sockets and the neighbour table until every entry is answered or the deadline passes, and the
 * destructor closes the sockets.
 */
#include "linux/arp.hpp"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <net/ethernet.h>
#include <net/if_arp.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <vector>

#include "linux/rtnetlink.hpp"

namespace netcore::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ARP requests are sent again at this interval while packet entries wait, so a lost request or
// reply costs one round rather than the whole probe.
constexpr milliseconds kResend{250};
// The neighbour table is dumped again at this interval for entries that only the table can answer.
constexpr milliseconds kNeighbourPoll{20};

// An ARP packet for IPv4 over Ethernet, as it travels after the link header.
struct [[gnu::packed]] ArpPacket {
  std::uint16_t hw_type;
  std::uint16_t proto_type;
  std::uint8_t hw_len;
  std::uint8_t proto_len;
  std::uint16_t op;
  std::array<std::uint8_t, 6> sender_hw;
  std::array<std::uint8_t, 4> sender_ip;
  std::array<std::uint8_t, 6> target_hw;
  std::array<std::uint8_t, 4> target_ip;
};
// Packed so the fields add up to 2+2+1+1+2+6+4+6+4 = 28 bytes, the ARP body for IPv4 over
// Ethernet; read_packet_replies drops anything shorter than this.
static_assert(sizeof(ArpPacket) == 28);

// Six bytes with at least one of them nonzero; an all-zero address counts as none, both for the
// interface's own and for a neighbour entry.
bool usable_hw(const std::vector<std::uint8_t>& address) {
  return address.size() == 6 &&
         std::any_of(address.begin(), address.end(), [](std::uint8_t b) { return b != 0; });
}

// A datagram socket of `protocol` kept on the interface and source address asked
// about (both best effort), or -1.
int socket_towards(const ArpQuery& query, int protocol) {
  // Non-blocking, so no send here can wait; the device binding and the bind below are unchecked,
  // so a socket that could not be bound still sends wherever the kernel routes it.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
  if (fd < 0) return -1;
  ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, query.name.c_str(),
               static_cast<socklen_t>(query.name.size()));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = query.source;
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  return fd;
}

void send_to(int fd, const ArpQuery& query, const void* data, std::size_t size, std::uint16_t port) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr = query.target;
  ::sendto(fd, data, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
}

void trigger_resolution(const ArpQuery& query) {
  const int fd = socket_towards(query, 0);
  if (fd < 0) return;
  // An empty payload is enough: to send it, the kernel needs the target's link address and starts
  // resolving it, so the socket can be closed at once.
  send_to(fd, query, "", 0, 9);  // discard
  ::close(fd);
}

// An echo request on an unprivileged ICMP socket, where the system allows them
// (net.ipv4.ping_group_range); -1 otherwise. The kernel sets the identifier.
int send_echo(const ArpQuery& query) {
  const int fd = socket_towards(query, IPPROTO_ICMP);
  if (fd < 0) return -1;
  icmphdr echo{};
  echo.type = ICMP_ECHO;
  echo.un.echo.sequence = htons(1);
  send_to(fd, query, &echo, sizeof echo, 0);
  // Kept open so that finish() can read the reply; the destructor closes it.
  return fd;
}

}  // namespace

// The deadline starts here, so any time spent before finish() counts against the wait.
ArpProbe::ArpProbe(std::vector<ArpQuery> queries, milliseconds wait) : deadline_(Clock::now() + wait) {
  // Entries keep query order, which is the order of the answers that finish() returns.
  for (auto& query : queries) entries_.push_back(Entry{std::move(query), Mode::Neighbour, {}});
  if (entries_.empty()) return;
  // Reading the table first lets a target already marked reachable answer without any packet being
  // sent.
  read_neighbour_table();
  if (!pending()) return;

  const bool wants_packets = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) {
    return e.mode != Mode::Answered && e.query.hw_type == ARPHRD_ETHER && usable_hw(e.query.hw_address);
  });
  // Opened only when some entry could use it; where the process may not open a packet socket,
  // packet_fd_ stays -1 and those entries fall back to echo.
  if (wants_packets)
    packet_fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP));
  for (auto& entry : entries_) {
    if (entry.mode == Mode::Answered) continue;
    if (packet_fd_ >= 0 && entry.query.hw_type == ARPHRD_ETHER && usable_hw(entry.query.hw_address)) {
      entry.mode = Mode::Packet;
    } else if ((entry.echo_fd = send_echo(entry.query)) >= 0) {
      entry.mode = Mode::Echo;
    } else {
      // The mode stays Neighbour: only a later table read can answer this entry.
      trigger_resolution(entry.query);
    }
  }
  // The first round goes out now; finish() repeats it every kResend.
  send_packet_requests();
}

ArpProbe::~ArpProbe() {
  if (packet_fd_ >= 0) ::close(packet_fd_);
  for (const auto& entry : entries_) {
    if (entry.echo_fd >= 0) ::close(entry.echo_fd);
  }
}

bool ArpProbe::pending() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const Entry& e) { return e.mode != Mode::Answered; });
}

void ArpProbe::send_packet_requests() {
  for (const auto& entry : entries_) {
    if (entry.mode != Mode::Packet) continue;
    const ArpQuery& query = entry.query;
    // Value-initialised, so target_hw stays zero, as a request leaves it.
    ArpPacket packet{};
    packet.hw_type = htons(ARPHRD_ETHER);
    packet.proto_type = htons(ETH_P_IP);
    packet.hw_len = 6;
    packet.proto_len = 4;
    packet.op = htons(ARPOP_REQUEST);
    std::copy_n(query.hw_address.begin(), 6, packet.sender_hw.begin());
    std::memcpy(packet.sender_ip.data(), &query.source, 4);
    std::memcpy(packet.target_ip.data(), &query.target, 4);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = query.index;
    to.sll_halen = 6;
    // Sent to the link broadcast address on the query's interface.
    std::fill_n(to.sll_addr, 6, 0xff);
    ::sendto(packet_fd_, &packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
}

// Drains every queued packet until the non-blocking read fails.
void ArpProbe::read_packet_replies() {
  for (;;) {
    ArpPacket packet{};
    sockaddr_ll from{};
    socklen_t from_len = sizeof from;
    ssize_t got = ::recvfrom(packet_fd_, &packet, sizeof packet, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The socket receives all ARP traffic, so anything that is not a complete IPv4-over-Ethernet
    // reply is skipped.
    if (got < static_cast<ssize_t>(sizeof packet) || packet.op != htons(ARPOP_REPLY) ||
        packet.proto_type != htons(ETH_P_IP) || packet.hw_len != 6 || packet.proto_len != 4)
      continue;
    // A reply answers every packet entry on that interface whose target sent it, so two queries
    // for one gateway both get it.
    for (auto& entry : entries_) {
      if (entry.mode != Mode::Packet || entry.query.index != from.sll_ifindex ||
          std::memcmp(packet.sender_ip.data(), &entry.query.target, 4) != 0)
        continue;
      entry.answer.assign(packet.sender_hw.begin(), packet.sender_hw.end());
      entry.mode = Mode::Answered;
    }
  }
}

// An echo reply only marks the entry; its address must still come from the neighbour table.
void ArpProbe::read_echo_replies(Entry& entry) {
  for (;;) {
    icmphdr reply{};
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t got = ::recvfrom(entry.echo_fd, &reply, sizeof reply, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;
    if (got >= static_cast<ssize_t>(sizeof reply) && reply.type == ICMP_ECHOREPLY &&
        from.sin_addr.s_addr == entry.query.target.s_addr)
      entry.echo_answered = true;
  }
}

// A reachable entry was confirmed moments ago. Once the target answered an echo,
// the address of any entry that the kernel used to reach it counts as well.
void ArpProbe::read_neighbour_table() {
  auto table = rtnl::dump_ipv4_neighbours();
  if (!table) return;
  for (auto& entry : entries_) {
    // Packet entries are answered only by ARP replies, never by the table.
    if (entry.mode == Mode::Answered || entry.mode == Mode::Packet) continue;
    std::uint16_t accepted = NUD_REACHABLE;
    if (entry.echo_answered) accepted |= NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
    for (const auto& neighbour : *table) {
      if (neighbour.index != entry.query.index || neighbour.address.s_addr != entry.query.target.s_addr ||
          !(neighbour.state & accepted) || !usable_hw(neighbour.lladdr))
        continue;
      entry.answer = neighbour.lladdr;
      entry.mode = Mode::Answered;
    }
  }
}

// Loops until nothing is pending or the deadline passes; next_table starts at now, so the table is
// read on the first pass.
std::vector<std::vector<std::uint8_t>> ArpProbe::finish() {
  auto next_resend = Clock::now() + kResend;
  auto next_table = Clock::now();
  while (pending()) {
    const auto now = Clock::now();
    const bool table_pending = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) {
      return e.mode == Mode::Neighbour || e.mode == Mode::Echo;
    });
    // Table reads come before the deadline check, so a read that falls due at the deadline still
    // runs once before giving up.
    if (table_pending && now >= next_table) {
      read_neighbour_table();
      next_table = now + kNeighbourPoll;
      continue;
    }
    if (now >= deadline_) break;
    if (packet_fd_ >= 0 && now >= next_resend) {
      send_packet_requests();
      next_resend = now + kResend;
    }
    auto wake = deadline_;
    if (table_pending) wake = std::min(wake, next_table);
    if (packet_fd_ >= 0) wake = std::min(wake, next_resend);
    // Rounded up so that a sub-millisecond rest does not spin; a negative wait is clamped to zero
    // below.
    const auto wait = std::chrono::ceil<milliseconds>(wake - now);
    // The packet socket first, then the echo sockets still waiting.
    std::vector<pollfd> fds;
    // The packet socket goes at index 0 when open; first_echo below relies on this layout.
    if (packet_fd_ >= 0) fds.push_back({packet_fd_, POLLIN, 0});
    std::vector<Entry*> echoing;
    for (auto& entry : entries_) {
      // Answered echo sockets are left out so that poll does not keep waking on them; those
      // entries wait on the table.
      if (entry.mode != Mode::Echo || entry.echo_answered) continue;
      fds.push_back({entry.echo_fd, POLLIN, 0});
      echoing.push_back(&entry);
    }
    const int ready =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<milliseconds::rep>(wait.count(), 0)));
    // A timeout or an interrupted poll goes round again, and the loop re-checks the deadline.
    if (ready <= 0) continue;
    if (packet_fd_ >= 0 && fds.front().revents != 0) read_packet_replies();
    const std::size_t first_echo = packet_fd_ >= 0 ? 1 : 0;
    for (std::size_t i = 0; i < echoing.size(); ++i) {
      if (fds[first_echo + i].revents != 0) {
        read_echo_replies(*echoing[i]);
        // An echo answer makes the next pass read the table at once, now accepting the wider set
        // of states.
        if (echoing[i]->echo_answered) next_table = Clock::now();
      }
    }
  }
  // Unanswered entries yield empty vectors in their query's place.
  std::vector<std::vector<std::uint8_t>> answers;
  for (auto& entry : entries_) answers.push_back(std::move(entry.answer));
  return answers;
}

}  // namespace netcore::platform
