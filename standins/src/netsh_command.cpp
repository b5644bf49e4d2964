/*
 * Turns a netsh argument list into one of the NetshCommand alternatives. Only fixed word sequences
 * with exact argument counts are accepted, and anything else is refused with a Spanish message.
 * Each value taken from the arguments passes the inet.hpp checks or parse_decimal before it is
 * stored. command_adapter reads the adapter back from any alternative.
 */
#include "netsh_command.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "inet.hpp"
#include "text.hpp"

namespace standins {

namespace {

// Only the leading arguments are compared, so args may be longer than words. Example: "interface
// ipv4 set address eth0 dhcp" starts with the first four.
bool starts_with(std::span<const std::string> args, std::initializer_list<std::string_view> words) {
  if (args.size() < words.size()) return false;
  size_t i = 0;
  for (const auto word : words) {
    if (args[i++] != word) return false;
  }
  return true;
}

// The value after `key` ("address=" ...), or none when the argument lacks the key.
std::optional<std::string_view> keyed(const std::string& arg, std::string_view key) {
  // Example: "index=2" with key "index=" gives "2". The view points into arg, which must outlive
  // it.
  if (!arg.starts_with(key)) return std::nullopt;
  return std::string_view(arg).substr(key.size());
}

std::expected<std::string, std::string> dns_server(std::string_view text) {
  // Servers are kept in standard text, so one server always has one spelling.
  auto server = canonical_ip(text);
  if (!server) return std::unexpected(fmt::format("Servidor DNS no válido: {}", shown(text)));
  return *server;
}

}  // namespace

const std::string& command_adapter(const NetshCommand& command) {
  // The static empty string lets the lambda return a reference for ShowWlan without it dangling.
  static const std::string none;
  return std::visit(
      [](const auto& c) -> const std::string& {
        // The requires-expression picks, at compile time, the alternatives that have an adapter
        // member; ShowWlan is the only one without.
        if constexpr (requires { c.adapter; }) {
          return c.adapter;
        } else {
          return none;
        }
      },
      command);
}

std::expected<NetshCommand, std::string> parse_netsh(std::span<const std::string> args) {
  const auto unsupported = [&] {
    return std::unexpected(fmt::format("Orden no admitida: {}", shown_args(args)));
  };
  // The exact size of 3 refuses any extra words.
  if (args.size() == 3 && starts_with(args, {"wlan", "show", "interfaces"})) return ShowWlan{};

  const bool set_address = starts_with(args, {"interface", "ipv4", "set", "address"});
  const bool set_dns = starts_with(args, {"interface", "ipv4", "set", "dnsservers"});
  const bool add_dns = starts_with(args, {"interface", "ipv4", "add", "dnsservers"});
  // Every accepted form has the adapter at args[4] and at least one word after it, which is
  // checked here before args[4] is read.
  if (!(set_address || set_dns || add_dns) || args.size() < 6) return unsupported();

  const std::string& adapter = args[4];
  // The name is checked before the tail, so a bad name is reported even when the rest would be
  // unsupported.
  if (!is_valid_ifname(adapter))
    return std::unexpected(fmt::format("Nombre de interfaz no válido: \"{}\"", shown(adapter)));

  if (set_address && args.size() == 6 && args[5] == "dhcp") return SetAddressDhcp{adapter};
  if (set_address && args.size() == 9 && args[5] == "static") {
    const auto address = parse_ipv4(args[6]);
    if (!address) return std::unexpected(fmt::format("Dirección IPv4 no válida: {}", shown(args[6])));
    const auto mask = parse_ipv4(args[7]);
    const auto prefix = mask ? mask_prefix(*mask) : std::nullopt;
    if (!prefix) return std::unexpected(fmt::format("Máscara de subred no válida: {}", shown(args[7])));
    std::optional<std::uint32_t> gateway;
    // The literal "none" leaves gateway empty; any other text must be an IPv4 address.
    if (args[8] != "none") {
      gateway = parse_ipv4(args[8]);
      if (!gateway) return std::unexpected(fmt::format("Puerta de enlace no válida: {}", shown(args[8])));
    }
    return SetAddressStatic{adapter, *address, *prefix, gateway};
  }
  if (set_dns && args.size() == 6 && args[5] == "source=dhcp") return SetDnsDhcp{adapter};
  // These words must stand at fixed positions, with the server in args[6].
  if (set_dns && args.size() == 9 && args[5] == "source=static" && args[7] == "register=primary" &&
      args[8] == "validate=no") {
    const auto value = keyed(args[6], "address=");
    if (!value) return unsupported();
    auto server = dns_server(*value);
    if (!server) return std::unexpected(server.error());
    return SetDnsStatic{adapter, *server};
  }
  // The address and index keys must be at args[5] and args[6]. The index must be decimal from 1 to
  // 999, or it gets its own message.
  if (add_dns && args.size() == 8 && args[7] == "validate=no") {
    const auto value = keyed(args[5], "address=");
    const auto index_text = keyed(args[6], "index=");
    if (!value || !index_text) return unsupported();
    auto server = dns_server(*value);
    if (!server) return std::unexpected(server.error());
    unsigned long long index = 0;
    if (!parse_decimal(*index_text, 1, 999, index))
      return std::unexpected(fmt::format("Índice no válido: {}", shown(*index_text)));
    return AddDns{adapter, *server, static_cast<unsigned>(index)};
  }
  // Known words with the wrong count or wrong fixed values end here.
  return unsupported();
}

}  // namespace standins
