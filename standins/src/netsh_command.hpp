// The netsh invocations the system makes, read into typed commands. Anything else
// is refused: the stand-in runs as root and takes its arguments from outside.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace standins {

struct SetAddressDhcp {
  std::string adapter;
};
struct SetAddressStatic {
  std::string adapter;
  std::uint32_t address = 0;
  int prefix = 0;
  std::optional<std::uint32_t> gateway;  // none: "none", the default route goes
};
struct SetDnsDhcp {
  std::string adapter;
};
struct SetDnsStatic {
  std::string adapter;
  std::string server;  // standard text
};
struct AddDns {
  std::string adapter;
  std::string server;
  unsigned index = 0;  // position counted from 1
};
struct ShowWlan {};

using NetshCommand =
    std::variant<SetAddressDhcp, SetAddressStatic, SetDnsDhcp, SetDnsStatic, AddDns, ShowWlan>;

// The error is the message for the error output.
std::expected<NetshCommand, std::string> parse_netsh(std::span<const std::string> args);

// The adapter a command acts on; empty for ShowWlan.
const std::string& command_adapter(const NetshCommand& command);

}  // namespace standins
