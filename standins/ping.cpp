// ping with Windows options: -n COUNT echo requests, each waiting -w TIMEOUT_MS.
// Exit code 0 when at least one answer came. ICMP sockets need privileges here:
// a ping socket where the system allows it, a raw socket as root, else the
// system's ping (which holds the capability) with the options translated.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "icmp.hpp"
#include "ping_options.hpp"
#include "process.hpp"
#include "text.hpp"

using namespace standins;

namespace {

// Line by line as the answers come, like Windows' ping.
void say(const std::string& text) { (void)write_out(text); }

// Turns the address into numeric text. It takes the IPv6 field for AF_INET6 and the IPv4 field for
// any other family. The zeroed buffer makes a failed inet_ntop give an empty string.
std::string address_text(const sockaddr_storage& address) {
  char buffer[INET6_ADDRSTRLEN] = {};
  const void* raw = address.ss_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
  ::inet_ntop(address.ss_family, raw, buffer, sizeof buffer);
  return buffer;
}

// The system's ping, never this program itself (both are called ping).
std::optional<std::string> system_ping() {
  struct stat self {};
  // Comparing device and inode rather than paths also catches a link or another name for this same
  // executable. If /proc/self/exe cannot be read, no candidate is tried.
  if (::stat("/proc/self/exe", &self) != 0) return std::nullopt;
  for (const char* candidate : {"/usr/bin/ping", "/bin/ping"}) {
    struct stat st {};
    if (::stat(candidate, &st) == 0 && !(st.st_dev == self.st_dev && st.st_ino == self.st_ino))
      return candidate;
  }
  return std::nullopt;
}

// Runs the system's ping with output passed straight through. It is reached only when the ICMP
// socket was refused for lack of permission.
int ping_through_system(const PingOptions& options, const std::string& address) {
  const auto ping = system_ping();
  if (!ping) return fail("No se pudo abrir un socket ICMP y no se encontró el ping del sistema.");
  // The millisecond timeout becomes seconds with three decimals for -W: 1500 gives "1.500", and
  // 250 gives "0.250". The "--" keeps an address that starts with a dash from being read as an
  // option.
  auto finished =
      run(*ping,
          {"-n", "-c", fmt::format("{}", options.count), "-W",
           fmt::format("{}.{:03}", options.timeout_ms / 1000, options.timeout_ms % 1000), "--", address},
          Stdio::inherit);
  if (!finished) return fail("No se pudo iniciar el ping del sistema: " + errno_text(finished.error()));
  // Any nonzero code from the system's ping becomes 1.
  return finished->code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto options = parse_ping_args(args);
  if (!options) return fail(options.error());

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // Only the first result is used. SOCK_DGRAM in the hints keeps getaddrinfo from listing each
  // address once per socket type.
  if (::getaddrinfo(options->host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return fail(fmt::format(
        "La solicitud de ping no pudo encontrar el host {}. Compruebe el nombre y vuelva a intentarlo.",
        options->host));
  sockaddr_storage target{};
  // The real length is kept because sendto needs the size of the address family's structure, not
  // of sockaddr_storage.
  const socklen_t length = found->ai_addrlen;
  std::memcpy(&target, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  const std::string address = address_text(target);

  auto socket = IcmpSocket::open(target.ss_family);
  if (!socket) {
    // Only a permission refusal falls back to the system's ping. Any other socket error ends the
    // program.
    if (socket.error() == EPERM || socket.error() == EACCES) return ping_through_system(*options, address);
    return fail("No se pudo abrir un socket ICMP: " + errno_text(socket.error()));
  }

  const std::string shown_target =
      options->host == address ? address : fmt::format("{} [{}]", options->host, address);
  say(fmt::format("\nHaciendo ping a {} con {} bytes de datos:\n", shown_target, IcmpSocket::kPayloadSize));
  unsigned received = 0;
  for (unsigned i = 0; i < options->count; ++i) {
    const auto started = std::chrono::steady_clock::now();
    // Sequence numbers start at 1 and wrap through the 16-bit cast. The call blocks for up to the
    // timeout.
    const auto reply = socket->echo(target, length, static_cast<std::uint16_t>(i + 1), options->timeout_ms);
    if (!reply) {
      say(fmt::format("Error de transmisión: {}.\n", reply.error()));
    } else if (!*reply) {
      say("Tiempo de espera agotado para esta solicitud.\n");
    } else {
      ++received;
      const auto& echo = **reply;
      // Times under one millisecond print as "tiempo<1ms". Others are truncated, so 12.8 ms shows
      // as 12.
      const std::string time =
          echo.ms < 1 ? "tiempo<1ms" : fmt::format("tiempo={}ms", static_cast<long>(echo.ms));
      // The TTL is known only on raw IPv4 sockets, so the field is left out otherwise.
      const std::string ttl = echo.ttl ? fmt::format(" TTL={}", *echo.ttl) : std::string();
      say(fmt::format("Respuesta desde {}: bytes={} {}{}\n", address, IcmpSocket::kPayloadSize, time, ttl));
    }
    // Requests go out a second apart, as Windows sends them.
    if (i + 1 < options->count) std::this_thread::sleep_until(started + std::chrono::seconds(1));
  }
  const unsigned lost = options->count - received;
  // The loss percentage uses integer division: 4 sent with 1 lost gives 25, and 3 sent with 1 lost
  // gives 33.
  say(fmt::format(
      "\nEstadísticas de ping para {}:\n    Paquetes: enviados = {}, recibidos = {}, perdidos = {}\n"
      "    ({}% perdidos),\n",
      address, options->count, received, lost, lost * 100 / options->count));
  // Exits with 0 once any reply arrived, even if most were lost.
  return received > 0 ? 0 : 1;
}
