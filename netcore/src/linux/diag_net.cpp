// Sockets, poll and getaddrinfo for the connectivity diagnosis.
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "diag_internal.hpp"

namespace netcore {

namespace diag_detail {

namespace {

// Closes the descriptor on every return from connect_tcp; copying is deleted, so it is never
// closed twice.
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

// Fills `storage` for the address's family and returns the length that connect needs; anything
// that is not an Ipv4Addr is read as an Ipv6Addr, with its scope id kept for link-local use.
socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& storage) {
  storage = {};
  if (const auto* v4 = std::get_if<Ipv4Addr>(&address.ip)) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    std::memcpy(&in.sin_addr, v4->octets.data(), 4);
    return sizeof in;
  }
  auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(address.port);
  std::memcpy(&in6.sin6_addr, std::get<Ipv6Addr>(address.ip).octets.data(), 16);
  in6.sin6_scope_id = address.scope_id;
  return sizeof in6;
}

// Only ECONNREFUSED becomes Refused, telling a host that turned the connection down apart from
// every other error.
ConnectOutcome failure(int code) {
  return {code == ECONNREFUSED ? ConnectStatus::Refused : ConnectStatus::Failed, IoError::from_errno(code)};
}

ConnectOutcome timed_out() { return {ConnectStatus::Failed, IoError::other("connection timed out")}; }

}  // namespace

ConnectOutcome connect_tcp(const SocketAddress& address, std::chrono::milliseconds timeout) {
  sockaddr_storage storage;
  const socklen_t length = to_sockaddr(address, storage);
  Fd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return failure(errno);
  // A non-blocking connect can finish at once, as it may to a local address.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
    return {ConnectStatus::Connected, std::nullopt};
  }
  if (errno != EINPROGRESS) return failure(errno);

  // The timeout counts from here, after the connect has started.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return timed_out();
    // Rounded up, so that a sub-millisecond rest does not spin with a zero wait.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd entry{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(wait));
    if (ready < 0) {
      // An interrupted poll is retried with the remaining time recomputed.
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (ready == 0) continue;  // the deadline check above decides
    // Writability only shows that the attempt ended; SO_ERROR holds the outcome, so a refused
    // connection reaches failure as ECONNREFUSED and becomes Refused.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) < 0) return failure(errno);
    if (error != 0) return failure(error);
    // A hangup or error event with no error code recorded is still a failure.
    if ((entry.revents & (POLLHUP | POLLERR)) != 0) {
      return {ConnectStatus::Failed, IoError::other("no error set after POLLHUP")};
    }
    return {ConnectStatus::Connected, std::nullopt};
  }
}

// Asks for stream sockets only, so each address comes once rather than once per socket type; the
// port goes in as its decimal text, for example 443 as "443".
Result<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const auto service = std::to_string(port);
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // For EAI_SYSTEM the cause is in errno.
  if (status == EAI_SYSTEM) return std::unexpected(CoreError::io_errno(errno));
  if (status != 0) {
    // The resolver's own codes have no errno; they keep their number and text.
    return std::unexpected(
        CoreError::io(IoError{status, fmt::format("{} (os error {})", gai_strerror(status), status), {}}));
  }
  // Frees the list on every return from here on.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);

  std::vector<SocketAddress> addresses;
  // Keeps the resolver's order and skips other families, so the result can be empty.
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      Ipv4Addr v4;
      std::memcpy(v4.octets.data(), &in->sin_addr, 4);
      // The port comes from the argument, not from the returned socket address.
      addresses.push_back({v4, port});
    } else if (entry->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      Ipv6Addr v6;
      std::memcpy(v6.octets.data(), &in6->sin6_addr, 16);
      addresses.push_back({v6, port, in6->sin6_scope_id});
    }
  }
  return addresses;
}

}  // namespace diag_detail

}  // namespace netcore
