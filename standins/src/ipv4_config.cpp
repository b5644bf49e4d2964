#include "ipv4_config.hpp"

#include <fmt/format.h>

#include "inet.hpp"
#include "process.hpp"
#include "text.hpp"

namespace standins {

Done run_ip(const std::vector<std::string>& args, const std::string& what) {
  const auto ip = find_program("ip", kSystemDirs);
  if (!ip) return std::unexpected(fmt::format("No se pudo {}: no se encontró el programa ip", what));
  auto finished = run(*ip, args);
  if (!finished) return std::unexpected(fmt::format("No se pudo {}: {}", what, errno_text(finished.error())));
  if (finished->code != 0) {
    auto detail = trim(finished->err);
    if (detail.empty()) detail = trim(finished->out);
    return std::unexpected(fmt::format("No se pudo {}: {}", what, shown(detail)));
  }
  return {};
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
  if (!flushed || !gateway) return flushed;
  // append, not add: another interface's default route of the same metric stays.
  return run_ip({"-4", "route", "append", "default", "via", ipv4_text(*gateway), "dev", ifname},
                "establecer la puerta de enlace");
}

}  // namespace standins
