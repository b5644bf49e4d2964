// What the diagnosis needs from the platform, and the fixed targets as one
// value, so that tests can aim the checks at hosts of their own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "netcore/diag.hpp"
#include "netcore/error.hpp"

namespace netcore::diag_detail {

struct Targets {
  SocketAddress internet;  // probed by address, no name resolution involved
  std::string reference_host;
};

// 1.1.1.1:443 and the reference host.
Targets default_targets();

std::vector<Check> diagnose_connectivity(const std::optional<std::string>& gateway, const Targets& targets);

enum class ConnectStatus { Connected, Refused, Failed };

struct ConnectOutcome {
  ConnectStatus status;
  std::optional<IoError> error;  // set unless connected
};

// A TCP connection closed as soon as it is made. A time-out fails with the
// text "connection timed out".
ConnectOutcome connect_tcp(const SocketAddress& address, std::chrono::milliseconds timeout);

// The system resolver, any address family, stream sockets; addresses in the
// resolver's order, duplicates kept.
Result<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port);

}  // namespace netcore::diag_detail
