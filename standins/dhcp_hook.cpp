// The script udhcpc runs at each DHCP event for netsh's client: sets the lease's
// address and default route and records its DNS servers. The resolver is changed
// only when netsh was told to take this interface's DNS servers from DHCP; no
// other resolver file is ever written. Every value from the lease is checked
// before use: it comes from whoever answers on the network.
#include <net/if.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dns_config.hpp"
#include "inet.hpp"
#include "ipv4_config.hpp"
#include "net_state.hpp"
#include "text.hpp"

using namespace standins;

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): single-threaded
  return value != nullptr ? std::string(value) : std::string();
}

std::optional<int> lease_prefix() {
  unsigned long long prefix = 0;
  if (parse_decimal(env("mask"), 1, 32, prefix)) return static_cast<int>(prefix);
  const auto subnet = parse_ipv4(env("subnet"));
  return subnet ? mask_prefix(*subnet) : std::nullopt;
}

std::optional<std::uint32_t> lease_router() {
  const std::string routers = env("router");
  for (const auto field : split_fields(routers)) {
    if (const auto router = parse_ipv4(field)) return router;
  }
  return std::nullopt;
}

std::vector<std::string> lease_dns() {
  std::vector<std::string> servers;
  const std::string listed = env("dns");
  for (const auto field : split_fields(listed)) {
    if (servers.size() == 8) break;
    if (auto server = canonical_ip(field)) servers.push_back(std::move(*server));
  }
  return servers;
}

Done apply_lease_dns(const NetState& state, const std::string& ifname, unsigned ifindex,
                     const std::vector<std::string>& servers) {
  const auto setting = state.dns_setting(ifname, ifindex);
  if (!setting || !setting->from_dhcp) return {};
  return apply_dns(state, ifname, servers);
}

Done deconfigure(const NetState& state, const std::string& ifname, unsigned ifindex) {
  Done done = link_up(ifname);
  if (done) done = flush_addresses(ifname);
  if (done) done = set_default_route(ifname, std::nullopt);
  state.forget_lease(ifname);
  if (done) done = apply_lease_dns(state, ifname, ifindex, {});
  return done;
}

Done configure(const NetState& state, const std::string& ifname, unsigned ifindex, bool renewal) {
  const auto address = parse_ipv4(env("ip"));
  const auto prefix = lease_prefix();
  if (!address || !prefix)
    return std::unexpected(std::string("concesión DHCP sin dirección o máscara válidas"));
  // A renewal keeps the address in place; a new lease replaces whatever was there.
  Done done = renewal ? Done{} : flush_addresses(ifname);
  if (done) done = add_address(ifname, *address, *prefix, /*replace=*/true);
  if (done) done = set_default_route(ifname, lease_router());
  if (!done) return done;
  const auto servers = lease_dns();
  if (auto recorded = state.set_lease_dns(ifname, ifindex, servers); !recorded) return recorded;
  return apply_lease_dns(state, ifname, ifindex, servers);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("uso: torvane-dhcp-hook EVENTO");
  const std::string event = argv[1];
  const std::string ifname = env("interface");
  if (!is_valid_ifname(ifname)) return fail("interfaz no válida");
  const unsigned ifindex = ::if_nametoindex(ifname.c_str());
  if (ifindex == 0) return fail("la interfaz no existe");
  const auto state = NetState::open();
  if (!state) return fail(state.error());

  StateLock lock(*state);
  // Only the client netsh started for this interface, and only while netsh has not
  // replaced it, may change the interface.
  if (state->client_pid(ifname) != static_cast<int>(::getppid())) return 0;

  Done done;
  if (event == "deconfig") {
    done = deconfigure(*state, ifname, ifindex);
  } else if (event == "bound" || event == "renew") {
    done = configure(*state, ifname, ifindex, event == "renew");
  }
  if (!done) return fail(done.error());
  return 0;
}
