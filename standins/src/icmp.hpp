// ICMP echo for the ping stand-in, over IPv4 and IPv6.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace standins {

struct EchoReply {
  double ms = 0;
  std::optional<int> ttl;  // known on raw IPv4 sockets only
};

class IcmpSocket {
 public:
  // An unprivileged ping socket where the system allows one, else a raw socket
  // (root). The error is the errno of the raw attempt.
  static std::expected<IcmpSocket, int> open(int family);
  IcmpSocket(IcmpSocket&& other) noexcept;
  IcmpSocket& operator=(IcmpSocket&&) = delete;
  IcmpSocket(const IcmpSocket&) = delete;
  ~IcmpSocket();

  // Sends one echo request and waits up to `timeout_ms` for its reply: none on
  // time-out, an error text when it could not be sent.
  std::expected<std::optional<EchoReply>, std::string> echo(const sockaddr_storage& to, socklen_t length,
                                                            std::uint16_t sequence, unsigned timeout_ms);

  // Bytes of data each request carries (as Windows sends).
  static constexpr size_t kPayloadSize = 32;

 private:
  IcmpSocket(int fd, int family, bool raw) : fd_(fd), family_(family), raw_(raw) {}
  int fd_ = -1;
  int family_ = 0;
  bool raw_ = false;
};

// The Internet checksum (RFC 1071) of a buffer.
std::uint16_t internet_checksum(const unsigned char* data, size_t length);

}  // namespace standins
