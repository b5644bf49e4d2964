/*
 * Sends ICMP echo requests over IPv4 or IPv6 and waits for the matching reply. open tries an
 * unprivileged datagram ping socket first and a raw socket second, and remembers which one it got.
 * The two behave differently: a raw IPv4 socket delivers the IP header with each packet, which
 * gives the TTL, and replies must be matched on the identifier by hand. echo builds one request,
 * sends it, and polls until a matching reply arrives or the deadline passes.
 */
#include "icmp.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "process.hpp"

namespace standins {

namespace {

constexpr unsigned char kEchoRequestV4 = 8;
constexpr unsigned char kEchoReplyV4 = 0;
constexpr unsigned char kEchoRequestV6 = 128;
constexpr unsigned char kEchoReplyV6 = 129;

bool same_address(const sockaddr_storage& a, const sockaddr_storage& b) {
  // Only addresses are compared, never ports. Any family other than IPv4 is compared as IPv6.
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

}  // namespace

std::uint16_t internet_checksum(const unsigned char* data, size_t length) {
  std::uint32_t sum = 0;
  // Sums big-endian 16-bit words, and an odd final byte is padded with a zero low byte. Carries
  // are folded back in until the sum fits 16 bits, then the result is inverted.
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2 != 0) sum += static_cast<std::uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::expected<IcmpSocket, int> IcmpSocket::open(int family) {
  const int protocol = family == AF_INET6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
  // The datagram socket is tried first because it needs no root where the system allows ping
  // sockets.
  if (fd >= 0) return IcmpSocket(fd, family, false);
  fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
  if (fd >= 0) return IcmpSocket(fd, family, true);
  // errno here comes from the raw attempt, so a refusal shows as EPERM or EACCES.
  return std::unexpected(errno);
}

IcmpSocket::IcmpSocket(IcmpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), family_(other.family_), raw_(other.raw_) {}

IcmpSocket::~IcmpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<EchoReply>, std::string> IcmpSocket::echo(const sockaddr_storage& to,
                                                                      socklen_t length,
                                                                      std::uint16_t sequence,
                                                                      unsigned timeout_ms) {
  const bool v6 = family_ == AF_INET6;
  // A ping socket's identifier is chosen by the kernel; on a raw socket it is ours.
  const auto identifier = static_cast<std::uint16_t>(::getpid() & 0xffff);
  // An 8-byte header (type, code, checksum, identifier, sequence) is followed by the payload. Zero
  // initialisation leaves the code and checksum at zero, and the checksum is computed with its own
  // field zeroed.
  std::array<unsigned char, 8 + kPayloadSize> request{};
  request[0] = v6 ? kEchoRequestV6 : kEchoRequestV4;
  request[4] = static_cast<unsigned char>(identifier >> 8);
  request[5] = static_cast<unsigned char>(identifier & 0xff);
  request[6] = static_cast<unsigned char>(sequence >> 8);
  request[7] = static_cast<unsigned char>(sequence & 0xff);
  // The payload cycles through the letters 'a' to 'w'.
  for (size_t i = 0; i < kPayloadSize; ++i) request[8 + i] = static_cast<unsigned char>('a' + i % 23);
  if (!v6) {  // the kernel fills the ICMPv6 checksum itself
    const auto sum = internet_checksum(request.data(), request.size());
    request[2] = static_cast<unsigned char>(sum >> 8);
    request[3] = static_cast<unsigned char>(sum & 0xff);
  }

  const auto sent_at = std::chrono::steady_clock::now();
  const auto deadline = sent_at + std::chrono::milliseconds(timeout_ms);
  if (::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), length) < 0)
    return std::unexpected(errno_text(errno));

  std::array<unsigned char, 2048> buffer{};
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // One millisecond is added because duration_cast truncates; without it, 0.5 ms left would
    // become a zero poll timeout that spins.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
    // Interrupted or timed-out polls go back to the deadline check.
    if (ready <= 0) continue;
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // Receive errors and empty datagrams are skipped and the wait continues.
    if (n <= 0) continue;
    const auto received_at = std::chrono::steady_clock::now();
    size_t offset = 0;
    std::optional<int> ttl;
    if (raw_ && !v6) {  // a raw IPv4 socket hands over the IP header too
      // The low four bits of the first byte give the IPv4 header length in 32-bit words, so 5
      // means 20 bytes. The TTL is byte 8 of that header.
      offset = static_cast<size_t>(buffer[0] & 0x0f) * 4;
      ttl = buffer[8];
    }
    // Packets too short to hold an ICMP header after any IP header are dropped.
    if (static_cast<size_t>(n) < offset + 8) continue;
    const unsigned char* icmp = buffer.data() + offset;
    const bool is_reply = icmp[0] == (v6 ? kEchoReplyV6 : kEchoReplyV4) && icmp[1] == 0;
    const auto reply_identifier = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
    const auto reply_sequence = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
    // Other traffic is ignored and the wait continues: other types, other sequence numbers, other
    // senders, and, on raw sockets, other identifiers.
    if (!is_reply || reply_sequence != sequence || (raw_ && reply_identifier != identifier) ||
        !same_address(from, to))
      continue;
    // The round trip is measured from just before the send to the receive, in fractional
    // milliseconds.
    return EchoReply{std::chrono::duration<double, std::milli>(received_at - sent_at).count(), ttl};
  }
}

}  // namespace standins
