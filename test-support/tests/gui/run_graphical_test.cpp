// The display that test-support/run-graphical gives a test: only the test's own
// processes may use it, and no client coming or going takes it from another.
// Spoken to in raw X protocol, as any process that knows the display's number
// could, without Xlib reading the test's cookie on its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {
namespace {

constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";

// The cookie in the test's authority file (XAUTHORITY), if there is one.
std::optional<std::string> test_cookie() {
  const char* path = std::getenv("XAUTHORITY");  // NOLINT(concurrency-mt-unsafe)
  if (path == nullptr) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  // Each entry: a 16-bit family, then address, display number, name and data,
  // each a 16-bit big-endian length and its bytes.
  const auto counted = [&in]() -> std::optional<std::string> {
    std::array<unsigned char, 2> length{};
    if (!in.read(reinterpret_cast<char*>(length.data()), 2)) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(length[0] << 8 | length[1]), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
  };
  while (in.ignore(2)) {
    counted();  // address
    counted();  // display number
    const auto name = counted();
    const auto data = counted();
    if (!data) break;
    if (name == kCookieName) return data;
  }
  return std::nullopt;
}

// What the server answers a connection's setup.
enum class Answer : std::uint8_t { Accepted, Refused, Dropped, Silent };

std::string to_string(Answer a) {
  switch (a) {
    case Answer::Accepted:
      return "accepted";
    case Answer::Refused:
      return "refused";
    case Answer::Dropped:
      return "dropped";
    case Answer::Silent:
      return "no answer";
  }
  return "?";
}

// One connection to the test's display through the socket its number names.
class Connection {
 public:
  Connection() {
    const char* display = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    if (display == nullptr || display[0] != ':') return;
    const std::string name =
        "/tmp/.X11-unix/X" + std::string(display + 1).substr(0, std::strcspn(display + 1, "."));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract address: sun_path starts with a zero byte.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool open() const { return fd_ >= 0; }

  // Whether the server closes this connection within `ms` while it sends nothing.
  bool closed_by_server_within(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_PEEK) <= 0;
  }

  // Sends the setup (little-endian, protocol 11.0) with this cookie, or with no
  // authorization at all, and reads the first byte of the answer.
  Answer set_up(const std::optional<std::string>& cookie) {
    const std::string name = cookie ? std::string(kCookieName) : std::string();
    const std::string data = cookie.value_or("");
    const auto padded = [](std::string s) {
      s.resize((s.size() + 3) / 4 * 4, '\0');
      return s;
    };
    std::string request = {'l', 0, 11, 0, 0, 0};
    request += {static_cast<char>(name.size()), 0, static_cast<char>(data.size()), 0, 0, 0};
    request += padded(name) + padded(data);
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return Answer::Dropped;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return Answer::Silent;
    unsigned char status = 0;
    if (::recv(fd_, &status, 1, 0) != 1) return Answer::Dropped;
    return status == 1 ? Answer::Accepted : Answer::Refused;
  }

 private:
  int fd_ = -1;
};

// A program starting up (the tray host, the program itself) is connected but not
// yet set up while a short-lived tool (xdotool, xwininfo) is the display's only
// client and leaves.
TEST(RunGraphicalTest, AClientStillSettingUpOutlivesTheOnlyOtherClientLeaving) {
  const auto cookie = test_cookie();
  Connection starting;
  ASSERT_TRUE(starting.open()) << "no display: run under test-support/run-graphical";
  {
    Connection passing;
    ASSERT_TRUE(passing.open());
    ASSERT_EQ(to_string(passing.set_up(cookie)), "accepted");
  }
  EXPECT_FALSE(starting.closed_by_server_within(1000)) << "the server dropped a connection being set up";
  EXPECT_EQ(to_string(starting.set_up(cookie)), "accepted");
}

// A process of another test, whose display had this number before, aims at this
// one: it must not become one of its clients.
TEST(RunGraphicalTest, OnlyTheTestsOwnCookieOpensTheDisplay) {
  const auto cookie = test_cookie();
  EXPECT_TRUE(cookie) << "no cookie in the test's XAUTHORITY";
  const struct {
    const char* who;
    std::optional<std::string> cookie;
    Answer answer;
  } cases[] = {
      {"no cookie", std::nullopt, Answer::Refused},
      {"another test's cookie", std::string(16, '\x5a'), Answer::Refused},
      {"the test's cookie", cookie, Answer::Accepted},
  };
  for (const auto& c : cases) {
    Connection connection;
    ASSERT_TRUE(connection.open()) << c.who;
    EXPECT_EQ(to_string(connection.set_up(c.cookie)), to_string(c.answer)) << c.who;
  }
}

}  // namespace
}  // namespace test_support
