// The quick connectivity diagnosis: gateway, the Internet by address, name
// resolution and a web server, one Check record each. Runs without privileges;
// every failure becomes a record, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/fwd.hpp"
#include "netcore/model.hpp"

namespace netcore {

// An IP address and a port, as a TCP connection reaches it.
struct SocketAddress {
  IpAddr ip;
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 link-local scope; 0 when none

  // "1.2.3.4:443", or "[::1]:443" (with "%scope" inside the brackets when set).
  std::string text() const;
  bool operator==(const SocketAddress&) const = default;
};

// One result of the diagnosis. JSON: {"name", "ok", "ms" (null when none), "detail"}.
struct Check {
  std::string name;
  bool ok = false;
  std::optional<std::uint64_t> ms;  // whole milliseconds to the answer; none when !ok
  std::string detail;
  bool operator==(const Check&) const = default;
};

// A public web host reached by name on port 443: resolved by the DNS check and
// connected to by the web-server check.
inline constexpr std::string_view kReferenceHost = "www.cloudflare.com";

// Two to four records: the gateway (when given, even empty), 1.1.1.1:443, the
// DNS of the reference host and, when it resolves, its web server.
std::vector<Check> diagnose_connectivity(const std::optional<std::string>& gateway);

// One TCP connection attempt with a 2-second time-out; named "TCP <address>".
Check tcp_probe(const SocketAddress& address);

bool json_read(json::Source& src, Check& out);
void json_write(json::Writer& w, const Check& check);

}  // namespace netcore
