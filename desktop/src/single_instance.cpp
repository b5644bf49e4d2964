/*
 * Makes one process per identifier the listener and turns later launches into clients. acquire
 * picks a private folder and takes a non-blocking exclusive flock on instance.lock. If it wins, it
 * binds instance.sock and starts listen_loop on a thread; if the lock is held elsewhere, it sends
 * the arguments and working folder through hand_over and returns HandedOver. A message is an
 * 8-byte header (the magic, then a little-endian body size) followed by length-prefixed strings,
 * the folder first. The listener acks each decoded message with one byte and passes it to the
 * receiver; the destructor stops it through a pipe.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "folders.hpp"

namespace desktop {

namespace {

constexpr std::string_view kMagic = "TVSI";
constexpr std::size_t kHeaderSize = 8;  // the magic, then the body's size
// Bodies over 1 MiB are refused in read_available before they are buffered.
constexpr std::size_t kMaxMessage = 1 << 20;
// A count above 4096 is rejected in decode_handover before any string is read, and the working
// folder counts as one of these strings.
constexpr std::size_t kMaxStrings = 4096;
// A launch has this long, from its connection on, to deliver its whole message.
constexpr auto kConnectionDeadline = std::chrono::seconds(2);
// Launches served at the same time; beyond that the oldest one is dropped.
constexpr std::size_t kMaxPending = 16;

std::unexpected<Error> os_fail(std::string_view what, int code) {
  return fail(fmt::format("{}: {}", what, std::strerror(code)));
}

void put_u32(std::string& out, std::uint32_t v) {
  // Little-endian: byte i holds bits 8i to 8i+7, so 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  // Each byte is cast through unsigned char first, so a byte such as 0xff is not sign-extended
  // before the shift.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

// A private folder: made with mode 0700, or an existing one that is a real
// folder of ours that nobody else can enter.
Result<void> private_folder(const std::string& path) {
  // EEXIST is accepted here, and the lstat check below decides whether the existing entry will do.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return os_fail(path, errno);
  struct stat st {};
  // lstat does not follow links, so a symlink to a folder fails the S_ISDIR check.
  if (::lstat(path.c_str(), &st) != 0) return os_fail(path, errno);
  // Any group or other permission bit rejects the folder: 0755 fails, 0700 passes.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return fail(fmt::format("{}: not a private folder of this user", path));
  }
  return {};
}

// $XDG_CACHE_HOME, or ~/.cache; made (mode 0700) when missing.
Result<std::string> cache_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");  // NOLINT(concurrency-mt-unsafe)
  std::string path;
  // Only an absolute path is used; a relative or empty XDG_CACHE_HOME falls back to the home
  // folder.
  if (cache != nullptr && cache[0] == '/') {
    path = cache;
  } else {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
    std::string home_path = home != nullptr && home[0] == '/' ? home : "";
    if (home_path.empty()) {
      passwd entry{};
      passwd* found = nullptr;
      std::array<char, 4096> buffer{};
      // getpwuid_r fills entry from buffer. A failed lookup, or a home that is not absolute,
      // leaves home_path empty.
      if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
          found->pw_dir != nullptr && found->pw_dir[0] == '/')
        home_path = found->pw_dir;
    }
    if (home_path.empty()) return fail("no folder for the instance socket: neither XDG_RUNTIME_DIR nor HOME");
    path = home_path + "/.cache";
  }
  // Each missing folder on the way is made private, as the cache folder should be.
  if (auto made = make_private_folders(path); !made) return std::unexpected(made.error());
  return path;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may write only part of the data, so the loop advances past each chunk. MSG_NOSIGNAL
    // turns a closed peer into EPIPE instead of SIGPIPE.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before size bytes came. A timeout from set_timeouts also ends
    // here with false.
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit sun_path, hence the >= check; memcpy copies size()+1
  // bytes.
  if (path.size() >= sizeof addr.sun_path) return fail(fmt::format("{}: path too long for a socket", path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // An unreadable working folder is sent as an empty string rather than failing the hand-over.
  return ec ? std::string() : cwd.string();
}

// Sends the hand-over to the running instance; it may still be starting, so
// a refused connection is tried again for a while.
Result<void> hand_over(const std::string& socket_path, const std::vector<std::string>& args) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  const std::string message = encode_handover(args, current_dir());
  // Retries every 50 ms for up to 5 seconds, for the case where the other instance holds the lock
  // but has not bound its socket yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int last_error = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt makes a new socket, and the one whose connect failed is closed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_fail("socket", errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      set_timeouts(fd, 5);
      char ack = 0;
      // Success needs the whole message written and the single byte 1 read back, which the
      // listener sends only after decoding.
      const bool ok = write_all(fd, message) && read_exact(fd, &ack, 1) && ack == 1;
      ::close(fd);
      if (ok) return {};
      // Once connected there is no retry: a failed write, read or ack is final.
      return fail("the running instance did not take the hand-over");
    }
    last_error = errno;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // last_error is the errno of the final connect, such as ENOENT before the socket exists or
  // ECONNREFUSED.
  return os_fail(fmt::format("the running instance does not answer on {}", socket_path), last_error);
}

}  // namespace

std::string encode_handover(const std::vector<std::string>& args, std::string_view cwd) {
  std::string body;
  // The count includes the working folder, hence args.size()+1. For args {"-v"} and cwd "/h", the
  // body is 02000000, 02000000 "/h", 02000000 "-v", which is 16 bytes, so the header's size field
  // is 10000000.
  put_u32(body, static_cast<std::uint32_t>(args.size() + 1));
  put_u32(body, static_cast<std::uint32_t>(cwd.size()));
  body += cwd;
  for (const std::string& a : args) {
    put_u32(body, static_cast<std::uint32_t>(a.size()));
    body += a;
  }
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

Result<std::pair<std::vector<std::string>, std::string>> decode_handover(std::string_view data) {
  std::uint32_t count = 0;
  // A count of zero is refused because the working folder string must be present.
  if (!get_u32(data, count) || count == 0 || count > kMaxStrings) return fail("bad hand-over");
  std::vector<std::string> strings;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    // Each size is checked against the bytes left before substr, so a short body fails instead of
    // being cut.
    if (!get_u32(data, size) || size > data.size()) return fail("bad hand-over");
    strings.emplace_back(data.substr(0, size));
    data.remove_prefix(size);
  }
  // Bytes left after the last string also make the hand-over bad.
  if (!data.empty()) return fail("bad hand-over");
  std::string cwd = std::move(strings.front());
  strings.erase(strings.begin());
  return std::pair{std::move(strings), std::move(cwd)};
}

Result<std::string> SingleInstance::folder(std::string_view identifier) {
  // Rejecting '/' and a leading '.' keeps the identifier a single name inside the base folder, so
  // "..", ".x" or "a/b" are refused.
  if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier.starts_with(".")) {
    return fail(fmt::format("invalid application identifier \"{}\"", identifier));
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  std::string path;
  if (runtime != nullptr && runtime[0] == '/') {
    path = fmt::format("{}/{}", runtime, identifier);
  } else {
    // Not a shared folder such as /tmp, where another user could take the name first.
    auto cache = cache_folder();
    if (!cache) return std::unexpected(cache.error());
    path = fmt::format("{}/{}", *cache, identifier);
  }
  // Both branches end in private_folder, so the identifier's folder is either made with mode 0700
  // or checked to be this user's and closed to others.
  if (auto ok = private_folder(path); !ok) return std::unexpected(ok.error());
  return path;
}

Result<SingleInstance::Outcome> SingleInstance::acquire(std::string_view identifier,
                                                        const std::vector<std::string>& args,
                                                        Receiver receive) {
  auto dir = folder(identifier);
  if (!dir) return std::unexpected(dir.error());
  const std::string lock_path = *dir + "/instance.lock";
  const std::string socket_path = *dir + "/instance.sock";
  // O_NOFOLLOW refuses a lock path that is a symlink.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return os_fail(lock_path, errno);
  // With LOCK_NB, a lock held by another process fails at once with EWOULDBLOCK instead of
  // waiting; any other errno is reported as an error.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(lock_fd);
    if (code != EWOULDBLOCK) return os_fail(lock_path, code);
    // The lock fd is already closed, since this launch only hands over and does not become the
    // instance.
    if (auto sent = hand_over(socket_path, args); !sent) return std::unexpected(sent.error());
    return Outcome(HandedOver{});
  }
  // We hold the lock: a socket left behind by a killed instance is stale.
  ::unlink(socket_path.c_str());
  auto addr = socket_address(socket_path);
  if (!addr) {
    ::close(lock_fd);
    return std::unexpected(addr.error());
  }
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listen_fd, 16) != 0) {
    // errno is saved before close() can overwrite it.
    const int code = errno;
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return os_fail(socket_path, code);
  }
  int wake[2];
  // The wake pipe lets the destructor break listen_loop out of poll, which may otherwise wait with
  // no timeout.
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int code = errno;
    ::close(listen_fd);
    ::unlink(socket_path.c_str());
    ::close(lock_fd);
    return os_fail("pipe", code);
  }
  // The constructor starts the listener thread, and from here the object owns every fd.
  return Outcome(std::unique_ptr<SingleInstance>(
      new SingleInstance(lock_fd, listen_fd, wake[0], wake[1], socket_path, std::move(receive))));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, int wake_read, int wake_write,
                               std::string socket_path, Receiver receive)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      socket_path_(std::move(socket_path)),
      receive_(std::move(receive)),
      thread_([this] { listen_loop(); }) {}

SingleInstance::~SingleInstance() {
  const char byte = 0;
  // One byte on the pipe makes poll report fds[1], which ends listen_loop; the write is retried
  // only on EINTR.
  while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
  }
  // Joining before the closes ensures the thread no longer polls the fds being closed.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
  // Remove the socket while the lock is still ours.
  ::unlink(socket_path_.c_str());
  ::close(lock_fd_);
}

namespace {

using Clock = std::chrono::steady_clock;

// A launch's connection while its message comes in.
struct Connection {
  int fd;
  Clock::time_point deadline;
  std::string data;
};

// Reads what has arrived without waiting. True while more is needed; false when
// the connection is done with: complete (`message` set), closed or broken.
bool read_available(Connection& c, std::optional<std::string>& message) {
  for (;;) {
    // Until the header is complete, only the rest of its 8 bytes is asked for, so the magic and
    // size are checked before any body is read.
    std::size_t wanted = kHeaderSize - std::min(c.data.size(), kHeaderSize);
    if (c.data.size() >= kHeaderSize) {
      std::string_view size_view(c.data.data() + 4, 4);
      std::uint32_t size = 0;
      get_u32(size_view, size);
      // A wrong magic or a size over kMaxMessage ends the connection with no message.
      if (std::string_view(c.data.data(), 4) != kMagic || size > kMaxMessage) return false;
      // A 16-byte body makes the total 24; with 10 bytes buffered, 14 are still wanted. recv never
      // asks for more than that, so wanted never goes below zero.
      wanted = kHeaderSize + size - c.data.size();
      if (wanted == 0) {
        message = c.data.substr(kHeaderSize);
        return false;
      }
    }
    char buffer[16384];
    const ssize_t n = ::recv(c.fd, buffer, std::min(wanted, sizeof buffer), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means everything available was read and more is expected; any other error ends the
    // connection.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    // A close before the full message has arrived ends the connection with no message.
    if (n == 0) return false;
    c.data.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

void SingleInstance::listen_loop() {
  std::vector<Connection> pending;
  // drop closes the fd and erases the entry in one step.
  const auto drop = [&](std::size_t i) {
    ::close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& c : pending) {
      fds.push_back({c.fd, POLLIN, 0});
      // The poll timeout is the nearest deadline, rounded up to whole milliseconds so poll does
      // not wake just before it. With no pending connections it stays -1 and poll waits without
      // limit.
      const auto left = std::max<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count(), 0);
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      spdlog::error("desktop: single-instance listener: {}", std::strerror(errno));
      break;
    }
    // Any event on the wake pipe, data or hang-up, ends the loop.
    if (fds[1].revents != 0) break;

    // Connections in reverse, so that dropping one leaves the earlier indexes valid.
    for (std::size_t i = pending.size(); i-- > 0;) {
      std::optional<std::string> message;
      // POLLHUP and POLLERR also lead to a read, so a closed peer is seen as recv returning 0 or
      // an error.
      if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_available(pending[i], message)) {
        // A connection that ended without a complete message is treated as undecodable, gets no
        // ack and reaches no receiver.
        auto decoded = message ? decode_handover(*message)
                               : Result<std::pair<std::vector<std::string>, std::string>>(fail("bad"));
        if (decoded) {
          // The ack goes out before drop closes the fd.
          const char ack = 1;
          (void)::send(pending[i].fd, &ack, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        drop(i);
        // receive_ runs on the listener thread, after the connection's fd is closed.
        if (decoded && receive_) receive_(std::move(decoded->first), std::move(decoded->second));
      } else if (Clock::now() >= pending[i].deadline) {
        drop(i);
      }
    }

    if ((fds[0].revents & POLLIN) == 0) continue;
    // SOCK_NONBLOCK is set, although read_available's MSG_DONTWAIT already keeps each recv from
    // blocking the loop.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t len = sizeof peer;
    // SO_PEERCRED gives the connecting process's uid; connections from other users are closed
    // unread.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    // At the cap the oldest pending connection, index 0, is dropped to make room.
    if (pending.size() >= kMaxPending) drop(0);
    pending.push_back({fd, Clock::now() + kConnectionDeadline, {}});
  }
  // On exit, connections still receiving are closed without an ack.
  for (const auto& c : pending) ::close(c.fd);
}

}  // namespace desktop
