// Runs the diagnosis in whatever network namespace it is started in and prints
// the records as a JSON array.
//
//   diag_probe [--gateway TEXT] [--internet ADDRESS:PORT --reference HOST]
//   diag_probe --probe ADDRESS:PORT
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "diag_internal.hpp"
#include "netcore/diag.hpp"
#include "netcore/json.hpp"

namespace {

using netcore::Check;
using netcore::SocketAddress;

// Splits at the last colon so an IPv6 host keeps its own colons: "[fd77::1]:443" gives host
// "[fd77::1]", then fd77::1 once the brackets are stripped, and port 443. A host that is not an IP
// literal yields nullopt.
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto ip = netcore::parse_ip_addr(host);
  if (!ip) return std::nullopt;
  return SocketAddress{*ip, static_cast<std::uint16_t>(std::stoul(std::string(text.substr(colon + 1))))};
}

// When serialization fails, the error text is printed on stdout in place of the array.
void print(const std::vector<Check>& checks) {
  const auto text = netcore::json::to_text(checks);
  std::puts(text ? text->c_str() : text.error().text().c_str());
}

// Returns 2, which main passes on as the exit status for every argument it rejects.
int usage() {
  std::fputs(
      "usage: diag_probe [--gateway TEXT] [--internet ADDRESS:PORT --reference HOST] | --probe "
      "ADDRESS:PORT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> gateway;
  std::optional<SocketAddress> internet;
  std::optional<std::string> reference;
  std::optional<SocketAddress> probe;
  // Options are read as name/value pairs; a trailing name with no value is left to the check after
  // the loop.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--gateway") {
      gateway = value;
    } else if (option == "--internet") {
      if (!(internet = parse_socket_address(value))) return usage();
    } else if (option == "--reference") {
      reference = value;
    } else if (option == "--probe") {
      if (!(probe = parse_socket_address(value))) return usage();
    } else {
      return usage();
    }
  }
  // An even argc means an odd number of arguments, so one name lacked its value; --internet and
  // --reference are accepted only together.
  if (argc % 2 == 0 || internet.has_value() != reference.has_value()) return usage();

  // A probe overrides every other option and prints a one-record array.
  if (probe) {
    print({netcore::tcp_probe(*probe)});
    return 0;
  }
  // Without targets of its own it runs exactly what the program runs.
  const auto checks = internet ? netcore::diag_detail::diagnose_connectivity(
                                     gateway, netcore::diag_detail::Targets{*internet, *reference})
                               : netcore::diagnose_connectivity(gateway);
  print(checks);
  return 0;
}
