#include "linux/arp.hpp"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <net/ethernet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "linux/rtnetlink.hpp"

namespace netcore::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kResend{250};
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
static_assert(sizeof(ArpPacket) == 28);

bool usable_hw(const std::vector<std::uint8_t>& address) {
  return address.size() == 6 &&
         std::any_of(address.begin(), address.end(), [](std::uint8_t b) { return b != 0; });
}

void trigger_resolution(const ArpQuery& query) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  // Both are best effort: they only keep the datagram on the interface asked about.
  ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, query.name.c_str(),
               static_cast<socklen_t>(query.name.size()));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = query.source;
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(9);  // discard
  remote.sin_addr = query.target;
  ::sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  ::close(fd);
}

}  // namespace

ArpProbe::ArpProbe(std::vector<ArpQuery> queries, milliseconds wait) : deadline_(Clock::now() + wait) {
  for (auto& query : queries) entries_.push_back(Entry{std::move(query), Mode::Neighbour, {}});
  if (entries_.empty()) return;
  read_neighbour_table(false);
  if (!pending()) return;

  const bool wants_packets = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) {
    return e.mode != Mode::Answered && e.query.hw_type == ARPHRD_ETHER && usable_hw(e.query.hw_address);
  });
  if (wants_packets)
    packet_fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP));
  for (auto& entry : entries_) {
    if (entry.mode == Mode::Answered) continue;
    if (packet_fd_ >= 0 && entry.query.hw_type == ARPHRD_ETHER && usable_hw(entry.query.hw_address))
      entry.mode = Mode::Packet;
    else
      trigger_resolution(entry.query);
  }
  send_packet_requests();
}

ArpProbe::~ArpProbe() {
  if (packet_fd_ >= 0) ::close(packet_fd_);
}

bool ArpProbe::pending() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const Entry& e) { return e.mode != Mode::Answered; });
}

void ArpProbe::send_packet_requests() {
  for (const auto& entry : entries_) {
    if (entry.mode != Mode::Packet) continue;
    const ArpQuery& query = entry.query;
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
    std::fill_n(to.sll_addr, 6, 0xff);
    ::sendto(packet_fd_, &packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
}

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
    if (got < static_cast<ssize_t>(sizeof packet) || packet.op != htons(ARPOP_REPLY) ||
        packet.proto_type != htons(ETH_P_IP) || packet.hw_len != 6 || packet.proto_len != 4)
      continue;
    for (auto& entry : entries_) {
      if (entry.mode != Mode::Packet || entry.query.index != from.sll_ifindex ||
          std::memcmp(packet.sender_ip.data(), &entry.query.target, 4) != 0)
        continue;
      entry.answer.assign(packet.sender_hw.begin(), packet.sender_hw.end());
      entry.mode = Mode::Answered;
    }
  }
}

// Before any probe only a confirmed entry counts. After the trigger a stale
// entry moves to DELAY and the kernel waits seconds before re-probing it, so
// without the right to send ARP ourselves its address is the best answer there is.
void ArpProbe::read_neighbour_table(bool after_trigger) {
  auto table = rtnl::dump_ipv4_neighbours();
  if (!table) return;
  std::uint16_t accepted = NUD_REACHABLE | NUD_PERMANENT;
  if (after_trigger) accepted |= NUD_STALE | NUD_DELAY | NUD_PROBE;
  for (auto& entry : entries_) {
    if (entry.mode == Mode::Answered || (after_trigger && entry.mode != Mode::Neighbour)) continue;
    for (const auto& neighbour : *table) {
      if (neighbour.index != entry.query.index || neighbour.address.s_addr != entry.query.target.s_addr ||
          !(neighbour.state & accepted) || !usable_hw(neighbour.lladdr))
        continue;
      entry.answer = neighbour.lladdr;
      entry.mode = Mode::Answered;
    }
  }
}

std::vector<std::vector<std::uint8_t>> ArpProbe::finish() {
  auto next_resend = Clock::now() + kResend;
  auto next_table = Clock::now();
  while (pending()) {
    const auto now = Clock::now();
    const bool neighbour_pending = std::any_of(entries_.begin(), entries_.end(),
                                               [](const Entry& e) { return e.mode == Mode::Neighbour; });
    if (neighbour_pending && now >= next_table) {
      read_neighbour_table(true);
      next_table = now + kNeighbourPoll;
      continue;
    }
    if (now >= deadline_) break;
    if (packet_fd_ >= 0 && now >= next_resend) {
      send_packet_requests();
      next_resend = now + kResend;
    }
    auto wake = deadline_;
    if (neighbour_pending) wake = std::min(wake, next_table);
    if (packet_fd_ >= 0) wake = std::min(wake, next_resend);
    const auto wait = std::chrono::ceil<milliseconds>(wake - now);
    pollfd fd{packet_fd_, POLLIN, 0};
    int ready =
        ::poll(&fd, packet_fd_ >= 0 ? 1 : 0, static_cast<int>(std::max<milliseconds::rep>(wait.count(), 0)));
    if (ready > 0) read_packet_replies();
  }
  std::vector<std::vector<std::uint8_t>> answers;
  for (auto& entry : entries_) answers.push_back(std::move(entry.answer));
  return answers;
}

}  // namespace netcore::platform
