/*
 * Runs a short series of connectivity checks, each reported as a Check with a name, an ok flag, an
 * optional elapsed time in milliseconds and a detail text in Spanish. The list comes in a fixed
 * order: the gateway when one is given, a TCP probe to a fixed address, a DNS lookup of the
 * reference host, then an HTTPS-port probe to that host's first address. Socket and resolver calls
 * go through diag_detail, so tests can aim the checks through their own Targets. kCheckRecord maps
 * a Check to and from JSON.
 */
#include "netcore/diag.hpp"

#include <fmt/format.h>

#include <chrono>

#include "diag_internal.hpp"
#include "netcore/exec.hpp"
#include "netcore/json.hpp"

namespace netcore {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each gateway port gets its own budget, so a silent gateway costs up to three times this (2100
// ms) before the ping fallback runs.
constexpr milliseconds kGatewayPortTimeout{700};
constexpr milliseconds kProbeTimeout{2000};
constexpr std::uint16_t kGatewayPorts[] = {80, 53, 443};
constexpr std::uint16_t kWebPort = 443;

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

Check answered(std::string name, Clock::time_point start, std::string detail) {
  return Check{std::move(name), true, elapsed_ms(start), std::move(detail)};
}

// No elapsed time: ms stays empty, which the JSON table allows by marking it optional.
Check unanswered(std::string name, std::string detail) {
  return Check{std::move(name), false, std::nullopt, std::move(detail)};
}

// Tries the ports in kGatewayPorts order and stops at the first that connects or refuses; a
// failure or time-out moves on to the next port. When the text is not an IP address, or every port
// fails, the system ping command decides. The elapsed time counts from before the first port, so
// it includes the ports that failed.
Check gateway_check(const std::string& gateway) {
  auto name = fmt::format("Ping {}", gateway);
  const auto start = Clock::now();
  if (auto ip = parse_ip_addr(gateway)) {
    for (auto port : kGatewayPorts) {
      const auto outcome = diag_detail::connect_tcp({*ip, port}, kGatewayPortTimeout);
      if (outcome.status == diag_detail::ConnectStatus::Connected) {
        return answered(std::move(name), start, fmt::format("responde (TCP {})", port));
      }
      // A reset is an answer as good as a connection.
      if (outcome.status == diag_detail::ConnectStatus::Refused) {
        return answered(std::move(name), start, "responde");
      }
    }
  }
  auto pinged = run_command(CommandSpec{"ping", {"-n", "1", "-w", "1000", gateway}});
  if (pinged) return answered(std::move(name), start, "responde");
  return unanswered(std::move(name), fmt::format("sin respuesta ({})", pinged.error().text()));
}

// Addresses in the resolver's order, without ports, joined by ", ".
std::string join_addresses(const std::vector<SocketAddress>& addresses) {
  std::string out;
  for (const auto& address : addresses) {
    if (!out.empty()) out += ", ";
    out += to_string(address.ip);
  }
  return out;
}

Check dns_check(const std::string& host) {
  auto name = fmt::format("DNS {}", host);
  const auto start = Clock::now();
  auto resolved = diag_detail::resolve(host, kWebPort);
  // A lookup error carries the resolver's text and no time; an empty list is reported separately
  // as "sin resultados".
  if (!resolved) return unanswered(std::move(name), resolved.error().text());
  if (resolved->empty()) return unanswered(std::move(name), "sin resultados");
  return answered(std::move(name), start, join_addresses(*resolved));
}

constexpr json::Field<Check> kCheckFields[] = {
    json::field<&Check::name>("name"),
    json::field<&Check::ok>("ok"),
    json::field<&Check::ms>("ms", json::Presence::Optional),
    json::field<&Check::detail>("detail"),
};
constexpr json::Record<Check> kCheckRecord{"struct Check", kCheckFields};

// Returns nothing when the host does not resolve, so the list simply lacks the HTTPS entry; only
// the first address is probed, and the probe's "TCP ..." name is replaced.
std::optional<Check> web_check(const std::string& host) {
  // Resolved afresh: the DNS check's answer is its own record, not an input.
  auto resolved = diag_detail::resolve(host, kWebPort);
  if (!resolved || resolved->empty()) return std::nullopt;
  auto check = tcp_probe(resolved->front());
  check.name = fmt::format("HTTPS {}", host);
  return check;
}

}  // namespace

// IPv4 prints as address:port; IPv6 is bracketed and gains %scope only for a nonzero scope id,
// e.g. "[fe80::1%3]:443" but "[::1]:443".
std::string SocketAddress::text() const {
  if (std::holds_alternative<Ipv4Addr>(ip)) return fmt::format("{}:{}", to_string(ip), port);
  if (scope_id != 0) return fmt::format("[{}%{}]:{}", to_string(ip), scope_id, port);
  return fmt::format("[{}]:{}", to_string(ip), port);
}

Check tcp_probe(const SocketAddress& address) {
  auto name = fmt::format("TCP {}", address.text());
  const auto start = Clock::now();
  auto outcome = diag_detail::connect_tcp(address, kProbeTimeout);
  if (outcome.status == diag_detail::ConnectStatus::Connected)
    return answered(std::move(name), start, "conecta");
  // Here a refusal counts as unanswered, unlike in the gateway check; the detail is empty when the
  // outcome carries no error.
  return unanswered(std::move(name), outcome.error ? outcome.error->text() : std::string());
}

std::vector<Check> diagnose_connectivity(const std::optional<std::string>& gateway) {
  return diag_detail::diagnose_connectivity(gateway, diag_detail::default_targets());
}

bool json_read(json::Source& src, Check& out) { return json::read_record(src, out, kCheckRecord); }

void json_write(json::Writer& w, const Check& check) { json::write_record(w, check, kCheckRecord); }

namespace diag_detail {

Targets default_targets() {
  return Targets{SocketAddress{Ipv4Addr{{1, 1, 1, 1}}, kWebPort}, std::string(kReferenceHost)};
}

// Yields two to four checks: the internet probe and the DNS check are always present.
std::vector<Check> diagnose_connectivity(const std::optional<std::string>& gateway, const Targets& targets) {
  std::vector<Check> checks;
  if (gateway) checks.push_back(gateway_check(*gateway));
  checks.push_back(tcp_probe(targets.internet));
  checks.push_back(dns_check(targets.reference_host));
  if (auto web = web_check(targets.reference_host)) checks.push_back(std::move(*web));
  return checks;
}

}  // namespace diag_detail

}  // namespace netcore
