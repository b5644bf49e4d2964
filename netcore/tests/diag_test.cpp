/*
 * Tests the diagnostics layer: how SocketAddress prints itself, how Check records go to and from
 * JSON, and what tcp_probe reports against real loopback sockets. The TCP test first builds its
 * LoopbackPort fixtures and asserts that each one got a port. Only then does it probe three
 * targets: a listening IPv4 port, a listening IPv6 port, and a bound IPv4 port with no listener.
 * Each resulting Check is compared field by field: name, ok flag, timing and detail.
 */
#include "netcore/diag.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "netcore/json.hpp"

namespace netcore {
namespace {

// The IPv6 text is compressed and bracketed so the port's colon cannot be read as part of the
// address. A third argument is printed after '%' as the scope; for example fe80::1 with scope 3
// and port 80 gives [fe80::1%3]:80.
TEST(SocketAddressTest, BracketsIpv6AndShowsTheScope) {
  const auto v4 = *parse_ip_addr("1.1.1.1");
  const auto v6 = *parse_ip_addr("2606:4700:0:0:0:0:0:1111");
  const auto link = *parse_ip_addr("fe80::1");
  EXPECT_EQ((SocketAddress{v4, 443}).text(), "1.1.1.1:443");
  EXPECT_EQ((SocketAddress{v6, 443}).text(), "[2606:4700::1111]:443");
  EXPECT_EQ((SocketAddress{link, 80, 3}).text(), "[fe80::1%3]:80");
}

// Every field is written, even a missing time, which appears as null rather than being omitted. A
// vector of checks becomes a JSON array.
TEST(CheckJsonTest, WritesEveryKeyAndNullForNoTime) {
  const Check answered{"Ping 192.168.1.1", true, 0, "responde (TCP 80)"};
  const Check failed{"DNS www.cloudflare.com", false, std::nullopt, "sin resultados"};
  EXPECT_EQ(json::to_text(answered).value(),
            R"j({"name":"Ping 192.168.1.1","ok":true,"ms":0,"detail":"responde (TCP 80)"})j");
  EXPECT_EQ(json::to_text(std::vector{failed}).value(),
            R"j([{"name":"DNS www.cloudflare.com","ok":false,"ms":null,"detail":"sin resultados"}])j");
  EXPECT_EQ(json::from_text<Check>(json::to_text(answered).value()), answered);
  // Reading also accepts a positional array whose items follow the field order name, ok, ms,
  // detail.
  EXPECT_EQ(json::from_text<Check>(R"j(["DNS www.cloudflare.com",false,null,"sin resultados"])j"), failed);
  // A negative time is refused because ms is read as an unsigned 64-bit number. The error text
  // carries the line and the column of the bad value.
  EXPECT_EQ(json::from_text<Check>(R"j({"name":"x","ok":true,"ms":-1,"detail":""})j").error().text(),
            "invalid value: integer `-1`, expected u64 at line 1 column 29");
}

// A socket bound to a free loopback port; listening or not.
class LoopbackPort {
 public:
  // The constructor never throws. If bind or listen fails it returns early, so port_ stays 0,
  // which the test's ASSERT_NE catches. The zeroed storage leaves the port at 0, so the kernel
  // picks a free port; getsockname reads it back.
  LoopbackPort(int family, bool listening) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(storage);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      length = sizeof in6;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) return;
    if (listening && ::listen(fd_, 4) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
    // getsockname returns the port in network byte order, hence ntohs.
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
  }
  // Copying is deleted because the destructor closes fd_, and two copies would close the same
  // descriptor twice.
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  ~LoopbackPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(TcpProbeTest, ConnectsOrReportsTheSystemError) {
  // A bound socket that does not listen keeps the port ours and answers with a reset.
  LoopbackPort listener4(AF_INET, true), closed4(AF_INET, false), listener6(AF_INET6, true);
  ASSERT_NE(listener4.port(), 0);
  ASSERT_NE(closed4.port(), 0);
  ASSERT_NE(listener6.port(), 0);
  const auto v4 = *parse_ip_addr("127.0.0.1");
  const auto v6 = *parse_ip_addr("::1");

  auto connected = tcp_probe({v4, listener4.port()});
  EXPECT_EQ(connected.name, "TCP 127.0.0.1:" + std::to_string(listener4.port()));
  EXPECT_TRUE(connected.ok);
  EXPECT_TRUE(connected.ms.has_value());
  EXPECT_EQ(connected.detail, "conecta");

  auto connected6 = tcp_probe({v6, listener6.port()});
  EXPECT_EQ(connected6.name, "TCP [::1]:" + std::to_string(listener6.port()));
  EXPECT_TRUE(connected6.ok);
  EXPECT_TRUE(connected6.ms.has_value());

  // Connecting to the bound socket that is not listening fails at once. The Check then has no
  // time, and its detail is the system's error text followed by the errno value.
  auto refused = tcp_probe({v4, closed4.port()});
  EXPECT_EQ(refused, (Check{"TCP 127.0.0.1:" + std::to_string(closed4.port()), false, std::nullopt,
                            "Connection refused (os error 111)"}));
}

}  // namespace
}  // namespace netcore
