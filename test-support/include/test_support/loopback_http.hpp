// A free TCP port on loopback and one HTTP/1.1 request to a server there: how
// tests talk to WebKitWebDriver. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace test_support::loopback_http {

// Binds port 0 on loopback so the kernel picks a free port, then reads it back with getsockname.
// The socket is closed before returning, so the caller can hand the port to a server.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One HTTP/1.1 request to a server on loopback; gives the response body.
inline std::optional<std::string> http(int port, const std::string& method, const std::string& path,
                                       const std::string& body = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With no server listening, the result is none.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Connection: close makes the server close after its response, and that close is what ends the
  // read loop below. Every request carries a JSON content type and a length, which is 0 when there
  // is no body.
  const std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // The body is whatever follows the first blank line. A reply without a complete header block,
  // including an empty reply, gives none.
  const auto split = response.find("\r\n\r\n");
  if (split == std::string::npos) return std::nullopt;
  return response.substr(split + 4);
}

}  // namespace test_support::loopback_http
