// netsh: the "interface ipv4" commands that set an interface's IPv4 address and DNS
// servers, and "wlan show interfaces". Runs as root (the elevated worker runs it).
// Each change goes the way the system in front of it honours: through
// NetworkManager for an interface it manages; else addresses with `ip` and our
// own DHCP client, and DNS servers per link in systemd-resolved where it serves
// this namespace, or in the resolver file.
#include <fmt/format.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dns_config.hpp"
#include "ipv4_config.hpp"
#include "net_state.hpp"
#include "netsh_command.hpp"
#include "network_manager.hpp"
#include "process.hpp"
#include "text.hpp"
#include "wlan.hpp"

using namespace standins;

namespace {

constexpr const char* kHookName = "torvane-dhcp-hook";

struct Target {
  const std::string& ifname;
  unsigned ifindex;
  const NetState& state;
  // Set when NetworkManager manages the interface: every change then goes through it.
  std::optional<NmDevice> nm;
};

// The servers the interface should have after a change of its DNS setting or lease.
std::vector<std::string> effective_servers(const Target& target, const DnsSetting& setting) {
  if (setting.from_dhcp) return target.state.lease_dns(target.ifname, target.ifindex);
  return setting.servers;
}

Done set_dns(const Target& target, const DnsSetting& setting) {
  if (target.nm) return nm_set_dns(*target.nm, setting);
  StateLock lock(target.state);
  auto applied = apply_dns(target.state, target.ifname, effective_servers(target, setting));
  if (!applied) return applied;
  return target.state.set_dns_setting(target.ifname, target.ifindex, setting);
}

// After the lease went away, DHCP-sourced servers go with it.
Done drop_lease(const Target& target) {
  target.state.forget_lease(target.ifname);
  const auto setting = target.state.dns_setting(target.ifname, target.ifindex);
  if (setting && setting->from_dhcp) return apply_dns(target.state, target.ifname, {});
  return {};
}

// Sets the interface's one address (or none) and default route (or none). A
// failure puts the addresses and routes back, and the DHCP client that served the
// interface until then ends only once the change is in place, so a failed command
// leaves the interface as it was, client included.
Done change_addresses(const Target& target, std::optional<std::pair<std::uint32_t, int>> address,
                      std::optional<std::uint32_t> gateway) {
  std::optional<int> old_client;
  Done done;
  {
    StateLock lock(target.state);
    const auto before = read_ipv4_state(target.ifname);
    if (!before) return std::unexpected(before.error());
    done = flush_addresses(target.ifname);
    if (done && address) done = add_address(target.ifname, address->first, address->second);
    if (done) done = set_default_route(target.ifname, gateway);
    if (!done) {
      (void)restore_ipv4_state(target.ifname, *before);
      return done;
    }
    old_client = detach_dhcp_client(target.state, target.ifname);
    done = drop_lease(target);
  }
  end_dhcp_client(old_client);
  return done;
}

// Our DHCP client, if one still runs from before NetworkManager took the
// interface, would undo NetworkManager's work at its next renewal.
Done change_through_nm(const Target& target, std::optional<std::pair<std::uint32_t, int>> address,
                       std::optional<std::uint32_t> gateway) {
  std::optional<int> old_client;
  {
    StateLock lock(target.state);
    old_client = detach_dhcp_client(target.state, target.ifname);
  }
  end_dhcp_client(old_client);
  return nm_set_address(*target.nm, address, gateway);
}

Done set_static(const Target& target, const SetAddressStatic& command) {
  if (target.nm)
    return change_through_nm(target, std::pair(command.address, command.prefix), command.gateway);
  return change_addresses(target, std::pair(command.address, command.prefix), command.gateway);
}

// Starts udhcpc with our hook, which sets the address and route of each lease.
// udhcpc waits in the foreground for the first lease (about three seconds at most),
// then goes on in the background for renewals and, with -b, for a lease that has
// not come yet, as Windows keeps trying too.
Done set_dhcp(const Target& target) {
  if (target.nm) return change_through_nm(target, std::nullopt, std::nullopt);
  const auto udhcpc = find_program("udhcpc", kSystemDirs);
  if (!udhcpc)
    return std::unexpected(std::string("No se pudo iniciar el cliente DHCP: no se encontró udhcpc"));
  const auto own = own_dir();
  const auto hook = find_program(kHookName, own);
  if (own.empty() || !hook)
    return std::unexpected(
        fmt::format("No se pudo iniciar el cliente DHCP: falta {} junto a netsh", kHookName));
  if (auto done = change_addresses(target, std::nullopt, std::nullopt); !done) return done;
  // The lock is free here: the hook takes it for every lease while we wait.
  auto finished = run(*udhcpc,
                      {"-i", target.ifname, "-s", *hook, "-p",
                       target.state.client_pidfile(target.ifname).string(), "-t", "3", "-T", "1", "-b"},
                      Stdio::detach);
  if (!finished)
    return std::unexpected("No se pudo iniciar el cliente DHCP: " + errno_text(finished.error()));
  if (finished->code != 0)
    return std::unexpected(fmt::format("El cliente DHCP terminó con el código {}", finished->code));
  return {};
}

int show_wlan() {
  const std::filesystem::path class_net = "/sys/class/net";
  const auto names = wireless_interfaces(class_net);
  if (names.empty()) return fail("No hay ninguna interfaz inalámbrica en el sistema.");
  const auto iw = find_program("iw", kSystemDirs);
  if (!iw) return fail("No se pudo leer el estado de la red inalámbrica: no se encontró el programa iw");
  std::vector<WlanInterface> interfaces;
  for (const auto& name : names) {
    auto interface = describe_interface(class_net, name);
    auto finished = run(*iw, {"dev", name, "link"});
    if (!finished)
      return fail("No se pudo leer el estado de la red inalámbrica: " + errno_text(finished.error()));
    if (finished->code != 0)
      return fail(fmt::format("No se pudo leer el estado de {}: {}", name, shown(trim(finished->err))));
    interface.link = parse_iw_link(finished->out);
    interfaces.push_back(std::move(interface));
  }
  return write_out(format_wlan_interfaces(interfaces)) ? 0 : 1;
}

Done run_interface_command(const NetshCommand& command, const Target& target) {
  if (std::holds_alternative<SetAddressDhcp>(command)) return set_dhcp(target);
  if (const auto* c = std::get_if<SetAddressStatic>(&command)) return set_static(target, *c);
  if (std::holds_alternative<SetDnsDhcp>(command)) return set_dns(target, DnsSetting{true, {}});
  if (const auto* c = std::get_if<SetDnsStatic>(&command))
    return set_dns(target, DnsSetting{false, {c->server}});
  const auto& add = std::get<AddDns>(command);
  // Added to the static list at its position (or last); a server already listed moves.
  DnsSetting setting{false, {}};
  if (target.nm) {
    auto current = nm_dns_setting(*target.nm);
    if (!current) return std::unexpected(std::move(current.error()));
    if (!current->from_dhcp) setting.servers = std::move(current->servers);
  } else if (auto current = target.state.dns_setting(target.ifname, target.ifindex);
             current && !current->from_dhcp) {
    setting.servers = current->servers;
  }
  std::erase(setting.servers, add.server);
  const auto position = std::min<size_t>(add.index - 1, setting.servers.size());
  setting.servers.insert(setting.servers.begin() + static_cast<std::ptrdiff_t>(position), add.server);
  return set_dns(target, setting);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto command = parse_netsh(args);
  if (!command) return fail(command.error());
  if (std::holds_alternative<ShowWlan>(*command)) return show_wlan();

  if (::geteuid() != 0)
    return fail("La operación solicitada requiere elevación (Ejecutar como administrador).");
  const std::string& ifname = command_adapter(*command);
  const unsigned ifindex = ::if_nametoindex(ifname.c_str());
  if (ifindex == 0) return fail(fmt::format("No hay ninguna interfaz llamada \"{}\".", ifname));
  const auto state = NetState::open();
  if (!state) return fail(state.error());

  auto nm = managed_device(ifname);
  if (!nm) return fail(nm.error());
  const auto done = run_interface_command(*command, Target{ifname, ifindex, *state, std::move(*nm)});
  if (!done) return fail(done.error());
  return 0;
}
