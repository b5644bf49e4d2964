// ping's Windows-style command line: -n COUNT -w TIMEOUT_MS HOST.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace standins {

struct PingOptions {
  unsigned count = 4;          // echo requests
  unsigned timeout_ms = 4000;  // wait for each reply
  std::string host;
};

std::expected<PingOptions, std::string> parse_ping_args(std::span<const std::string> args);

// A host name or address literal that cannot be taken for an option: 1 to 253 of
// letters, digits, ".", "-", "_" and ":", not starting with "-".
bool is_valid_host(std::string_view host);

}  // namespace standins
