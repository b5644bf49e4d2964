/*
 * Runs iproute2's `ip` to change one interface's IPv4 addresses and default routes, and to
 * snapshot and put back that configuration. Every command goes through run_ip, which drops ip's
 * standard output and returns a Done whose error starts with "No se pudo " and the caller's
 * phrase. read_ipv4_state runs two queries whose text parse_ipv4_state turns into an Ipv4State.
 * restore_ipv4_state replays that snapshot: it flushes, re-adds the addresses, then appends the
 * saved default routes.
 */
#include "ipv4_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "inet.hpp"
#include "process.hpp"
#include "text.hpp"

namespace standins {

namespace {

// `ip`'s standard output, or the failure as run_ip reports it.
std::expected<std::string, std::string> ip_output(const std::vector<std::string>& args,
                                                  const std::string& what) {
  return system_output("ip", args, "No se pudo " + what);
}

}  // namespace

Done run_ip(const std::vector<std::string>& args, const std::string& what) {
  return without_output(ip_output(args, what));
}

Done link_up(const std::string& ifname) {
  return run_ip({"link", "set", "dev", ifname, "up"}, "activar la interfaz");
}

Done flush_addresses(const std::string& ifname) {
  return run_ip({"-4", "addr", "flush", "dev", ifname}, "quitar las direcciones IPv4");
}

Done add_address(const std::string& ifname, std::uint32_t address, int prefix, bool replace) {
  std::vector<std::string> args{"-4", "addr", replace ? "replace" : "add",
                                fmt::format("{}/{}", ipv4_text(address), prefix)};
  // /31 and /32 have no broadcast address.
  if (prefix <= 30) {
    const std::uint32_t host_bits = prefix == 0 ? 0xffffffffu : (0xffffffffu >> prefix);
    args.insert(args.end(), {"broadcast", ipv4_text(address | host_bits)});
  }
  args.insert(args.end(), {"dev", ifname});
  return run_ip(args, "asignar la dirección");
}

Done set_default_route(const std::string& ifname, std::optional<std::uint32_t> gateway) {
  auto flushed =
      run_ip({"-4", "route", "flush", "exact", "0.0.0.0/0", "dev", ifname}, "quitar la puerta de enlace");
  // A failed flush is returned before anything is added. With no gateway, the flush alone is the
  // result, and the interface is left with no default route.
  if (!flushed || !gateway) return flushed;
  // append, not add: another interface's default route of the same metric stays.
  return run_ip({"-4", "route", "append", "default", "via", ipv4_text(*gateway), "dev", ifname},
                "establecer la puerta de enlace");
}

Ipv4State parse_ipv4_state(std::string_view addresses, std::string_view routes) {
  Ipv4State state;
  for (const auto line : split_lines(addresses)) {
    const auto fields = split_fields(line);
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
      if (fields[i] != "inet") continue;
      const auto slash = fields[i + 1].find('/');
      unsigned long long prefix = 32;
      const auto address = parse_ipv4(fields[i + 1].substr(0, slash));
      if (address &&
          (slash == std::string_view::npos || parse_decimal(fields[i + 1].substr(slash + 1), 0, 32, prefix)))
        state.addresses.emplace_back(*address, static_cast<int>(prefix));
    }
  }
  // Only what a route is made of: where it leads and how; the rest is reported state.
  static constexpr std::array<std::string_view, 5> kValued{"via", "proto", "scope", "metric", "src"};
  for (const auto line : split_lines(routes)) {
    const auto fields = split_fields(line);
    if (fields.empty() || fields.front() != "default") continue;
    std::vector<std::string> words;
    for (size_t i = 1; i < fields.size(); ++i) {
      if (std::find(kValued.begin(), kValued.end(), fields[i]) != kValued.end() && i + 1 < fields.size()) {
        words.emplace_back(fields[i]);
        // The pre-increment consumes the value, so a value is never read as a keyword.
        words.emplace_back(fields[++i]);
      } else if (fields[i] == "onlink") {
        words.emplace_back(fields[i]);
      }
    }
    // A default line holding none of these words is still kept as an empty list, which restores as
    // a bare "default dev IFNAME".
    state.default_routes.push_back(std::move(words));
  }
  return state;
}

std::expected<Ipv4State, std::string> read_ipv4_state(const std::string& ifname) {
  const std::string what = "leer la configuración IPv4";
  // -o puts each address on one line, which is what lets the parser find "inet" and its value
  // together.
  auto addresses = ip_output({"-4", "-o", "addr", "show", "dev", ifname}, what);
  if (!addresses) return std::unexpected(std::move(addresses.error()));
  auto routes = ip_output({"-4", "route", "show", "default", "dev", ifname}, what);
  if (!routes) return std::unexpected(std::move(routes.error()));
  return parse_ipv4_state(*addresses, *routes);
}

// Each step runs only while every earlier one succeeded, so the first error stops the rest and is
// the one returned. Clearing this interface's default routes before appending the saved ones keeps
// routes from being duplicated.
Done restore_ipv4_state(const std::string& ifname, const Ipv4State& state) {
  Done done = flush_addresses(ifname);
  for (const auto& [address, prefix] : state.addresses) {
    if (done) done = add_address(ifname, address, prefix);
  }
  if (done) done = set_default_route(ifname, std::nullopt);
  for (const auto& words : state.default_routes) {
    std::vector<std::string> args{"-4", "route", "append", "default"};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), {"dev", ifname});
    if (done) done = run_ip(args, "restablecer la puerta de enlace");
  }
  return done;
}

}  // namespace standins
