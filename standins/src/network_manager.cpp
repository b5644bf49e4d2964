#include "network_manager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

#include "inet.hpp"
#include "process.hpp"
#include "text.hpp"

namespace standins {

namespace {

using namespace std::chrono_literals;

constexpr int kExitNotRunning = 8;  // nmcli: NetworkManager is not running
constexpr int kExitNotFound = 10;   // nmcli: no such device or profile
constexpr int kStateUnmanaged = 10;
constexpr int kStateUnavailable = 20;  // managed, without carrier

constexpr const char* kSystemBus = "/run/dbus/system_bus_socket";
constexpr const char* kNmFailure = "No se pudo configurar la interfaz mediante NetworkManager";

// Every profile property a command may change; read before a change to put back
// when applying it fails.
constexpr std::array<const char*, 6> kProperties{"ipv4.method", "ipv4.addresses",       "ipv4.gateway",
                                                 "ipv4.dns",    "ipv4.ignore-auto-dns", "ipv6.dns"};

// Queries whose output is read run untranslated; commands whose errors the user
// may see keep the caller's language.
const std::vector<std::string> kQueryEnv{"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

std::expected<Finished, std::string> nmcli(const std::vector<std::string>& args, bool query = false) {
  return run_system("nmcli", args, kNmFailure, query ? &kQueryEnv : nullptr);
}

std::expected<std::string, std::string> nmcli_output(const std::vector<std::string>& args,
                                                     bool query = false) {
  return system_output("nmcli", args, kNmFailure, query ? &kQueryEnv : nullptr);
}

std::string profile_name(const std::string& ifname) { return "torvane-" + ifname; }

// The UUID of our profile for the device, made when missing. Only a wired device
// can have one without more settings than ours.
std::expected<std::string, std::string> own_profile(const std::string& ifname, std::string_view type) {
  const std::vector<std::string> lookup{"-g", "connection.uuid",   "connection", "show",
                                        "id", profile_name(ifname)};
  auto found = nmcli(lookup, true);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->code == 0) return std::string(trim(found->out));
  if (found->code != kExitNotFound)
    return std::unexpected(fmt::format("{}: {}", kNmFailure, failure_detail(*found)));
  if (type != "ethernet")
    return std::unexpected(
        fmt::format("{}: \"{}\" no tiene ninguna conexión activa que cambiar", kNmFailure, shown(ifname)));
  auto added = nmcli_output({"connection", "add", "type", "ethernet", "ifname", ifname, "con-name",
                             profile_name(ifname), "autoconnect", "yes"});
  if (!added) return std::unexpected(std::move(added.error()));
  auto uuid = nmcli_output(lookup, true);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  return std::string(trim(*uuid));
}

using Properties = std::vector<std::string>;  // name, value, name, value...

std::expected<Properties, std::string> read_properties(const NmDevice& device) {
  std::string fields;
  for (const auto* name : kProperties) fields += fields.empty() ? name : fmt::format(",{}", name);
  auto output = nmcli_output({"-g", fields, "connection", "show", device.profile}, true);
  if (!output) return std::unexpected(std::move(output.error()));
  const auto lines = split_lines(*output);
  if (lines.size() != kProperties.size())
    return std::unexpected(fmt::format("{}: respuesta inesperada de nmcli", kNmFailure));
  Properties properties;
  for (size_t i = 0; i < kProperties.size(); ++i) {
    std::string value;
    for (const auto& item : parse_nm_list(lines[i])) value += value.empty() ? item : "," + item;
    properties.insert(properties.end(), {kProperties[i], value});
  }
  return properties;
}

std::string_view property(const Properties& properties, std::string_view name) {
  for (size_t i = 0; i + 1 < properties.size(); i += 2) {
    if (properties[i] == name) return properties[i + 1];
  }
  return {};
}

// The values that `change` sets, as they are in `before`.
Properties previous_values(const Properties& before, const Properties& change) {
  Properties previous;
  for (size_t i = 0; i + 1 < change.size(); i += 2)
    previous.insert(previous.end(), {change[i], std::string(property(before, change[i]))});
  return previous;
}

Done modify(const NmDevice& device, const Properties& change) {
  std::vector<std::string> args{"connection", "modify", device.profile};
  args.insert(args.end(), change.begin(), change.end());
  return without_output(nmcli_output(args));
}

struct Activation {
  bool in_place = true;  // reapplied to the running device when it can be
  bool dhcp = false;     // the profile takes its address from DHCP
};

// Applies the stored profile to the device: in place when it is the active one
// (no link drop), else by activating it. A DHCP activation is not waited for: the
// device goes on asking for a lease as long as it takes.
Done activate(const NmDevice& device, Activation how) {
  if (!device.has_carrier) return {};  // stored; NetworkManager applies it with the carrier
  if (device.active && how.in_place) {
    auto reapplied = nmcli({"device", "reapply", device.ifname});
    if (!reapplied) return std::unexpected(std::move(reapplied.error()));
    if (reapplied->code == 0) return {};
  }
  std::vector<std::string> args{"connection", "up", device.profile, "ifname", device.ifname};
  if (how.dhcp) args.insert(args.begin(), {"--wait", "0"});
  return without_output(nmcli_output(args));
}

// Changes the profile and applies it; a failure to apply puts the profile back.
Done change_profile(const NmDevice& device, const Properties& before, const Properties& change,
                    Activation how) {
  if (auto done = modify(device, change); !done) return done;
  auto applied = activate(device, how);
  if (!applied) {
    (void)modify(device, previous_values(before, change));
    (void)activate(device, {});
  }
  return applied;
}

bool holds(const Ipv4State& state, std::optional<std::pair<std::uint32_t, int>> address,
           std::optional<std::uint32_t> gateway) {
  if (!address) return !state.addresses.empty();
  if (state.addresses != std::vector{*address}) return false;
  const auto via = gateway ? ipv4_text(*gateway) : std::string();
  const bool routed = std::any_of(
      state.default_routes.begin(), state.default_routes.end(),
      [&](const auto& words) { return words.size() >= 2 && words[0] == "via" && words[1] == via; });
  return gateway ? routed : state.default_routes.empty();
}

// NetworkManager sets the address a moment after it accepted the profile: wait
// for it (a static address is there within milliseconds; a lease, when a DHCP
// server answers, well within three seconds).
Done wait_for_address(const NmDevice& device, std::optional<std::pair<std::uint32_t, int>> address,
                      std::optional<std::uint32_t> gateway) {
  if (!device.has_carrier) return {};
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (true) {
    auto state = read_ipv4_state(device.ifname);
    if (!state) return std::unexpected(std::move(state.error()));
    if (holds(*state, address, gateway)) return {};
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  if (!address) return {};  // still asking for a lease, as Windows keeps doing
  return std::unexpected(fmt::format("{}: la dirección no llegó a la interfaz", kNmFailure));
}

std::string join(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += text.empty() ? item : "," + item;
  return text;
}

}  // namespace

std::optional<int> parse_nm_state(std::string_view text) {
  text = trim(text);
  const auto end = text.find(' ');
  unsigned long long code = 0;
  if (!parse_decimal(text.substr(0, end), 0, 1000, code)) return std::nullopt;
  return static_cast<int>(code);
}

std::vector<std::string> parse_nm_list(std::string_view value) {
  std::vector<std::string> items;
  std::string item;
  const auto take = [&] {
    if (const auto kept = trim(item); !kept.empty()) items.emplace_back(kept);
    item.clear();
  };
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      item += value[++i];
    } else if (value[i] == ',') {
      take();
    } else {
      item += value[i];
    }
  }
  take();
  return items;
}

std::vector<std::string> nm_address_properties(std::optional<std::pair<std::uint32_t, int>> address,
                                               std::optional<std::uint32_t> gateway) {
  if (!address) return {"ipv4.method", "auto", "ipv4.addresses", "", "ipv4.gateway", ""};
  return {"ipv4.method",    "manual",
          "ipv4.addresses", fmt::format("{}/{}", ipv4_text(address->first), address->second),
          "ipv4.gateway",   gateway ? ipv4_text(*gateway) : ""};
}

std::vector<std::string> nm_dns_properties(const DnsSetting& setting, bool ipv6_dns_now) {
  std::vector<std::string> v4;
  std::vector<std::string> v6;
  if (!setting.from_dhcp) {
    for (const auto& server : setting.servers) (parse_ipv4(server) ? v4 : v6).push_back(server);
  }
  std::vector<std::string> properties{"ipv4.dns", join(v4), "ipv4.ignore-auto-dns",
                                      setting.from_dhcp ? "no" : "yes"};
  // IPv6 servers live in the IPv6 settings; only the "ipv4" list is ours to switch.
  if (!v6.empty() || ipv6_dns_now) properties.insert(properties.end(), {"ipv6.dns", join(v6)});
  return properties;
}

std::expected<std::optional<NmDevice>, std::string> managed_device(const std::string& ifname) {
  // NetworkManager cannot run without the system bus; nmcli would only fail.
  std::error_code no_bus;
  if (!system_services_serve_this_namespace() || !find_program("nmcli", kSystemDirs) ||
      !std::filesystem::exists(kSystemBus, no_bus))
    return std::nullopt;
  auto shown_device =
      nmcli({"-g", "GENERAL.STATE,GENERAL.CON-UUID,GENERAL.TYPE", "device", "show", ifname}, /*query=*/true);
  if (!shown_device) return std::unexpected(std::move(shown_device.error()));
  if (shown_device->code == kExitNotRunning || shown_device->code == kExitNotFound) return std::nullopt;
  if (shown_device->code != 0)
    return std::unexpected(fmt::format("{}: {}", kNmFailure, failure_detail(*shown_device)));
  const auto lines = split_lines(shown_device->out);
  const auto state = lines.empty() ? std::nullopt : parse_nm_state(lines[0]);
  if (!state || *state <= kStateUnmanaged) return std::nullopt;

  NmDevice device{ifname, "", false, *state != kStateUnavailable};
  const std::string_view active = lines.size() > 1 ? trim(lines[1]) : std::string_view();
  // A profile that NetworkManager made up for an address set from outside is not
  // a stored setting; the device then gets ours.
  if (!active.empty() && lines[0].find("externally") == std::string_view::npos) {
    device.profile = active;
    device.active = true;
    return device;
  }
  auto own = own_profile(ifname, lines.size() > 2 ? trim(lines[2]) : std::string_view());
  if (!own) return std::unexpected(std::move(own.error()));
  device.profile = std::move(*own);
  device.active = device.profile == active;
  return device;
}

Done nm_set_address(const NmDevice& device, std::optional<std::pair<std::uint32_t, int>> address,
                    std::optional<std::uint32_t> gateway) {
  auto before = read_properties(device);
  if (!before) return std::unexpected(std::move(before.error()));
  const Activation how{.in_place = true, .dhcp = !address};
  if (auto done = change_profile(device, *before, nm_address_properties(address, gateway), how); !done)
    return done;
  return wait_for_address(device, address, gateway);
}

std::expected<DnsSetting, std::string> nm_dns_setting(const NmDevice& device) {
  auto properties = read_properties(device);
  if (!properties) return std::unexpected(std::move(properties.error()));
  DnsSetting setting;
  setting.from_dhcp = property(*properties, "ipv4.ignore-auto-dns") != "yes";
  if (!setting.from_dhcp) {
    for (const auto* name : {"ipv4.dns", "ipv6.dns"}) {
      for (auto& server : parse_nm_list(property(*properties, name)))
        setting.servers.push_back(std::move(server));
    }
  }
  return setting;
}

Done nm_set_dns(const NmDevice& device, const DnsSetting& setting) {
  auto before = read_properties(device);
  if (!before) return std::unexpected(std::move(before.error()));
  // Applied in place, NetworkManager would take the lease's servers only at the
  // next renewal: the profile is activated again, which asks for a lease at once.
  const bool dhcp = property(*before, "ipv4.method") == "auto";
  const Activation how{.in_place = !setting.from_dhcp, .dhcp = dhcp};
  auto done = change_profile(device, *before,
                             nm_dns_properties(setting, !property(*before, "ipv6.dns").empty()), how);
  if (done && setting.from_dhcp && dhcp) return wait_for_address(device, std::nullopt, std::nullopt);
  return done;
}

}  // namespace standins
