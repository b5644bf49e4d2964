/*
 * Parses ping's Windows-style arguments into PingOptions: -n and -w each take the next argument as
 * a decimal within its own bound, any other argument starting with "-" or "/" is refused, and
 * exactly one remaining argument must be a host that is_valid_host accepts. Every refusal is a
 * Spanish message, and the first one met ends the parse.
 */
#include "ping_options.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace standins {

namespace {
// Upper bounds handed to parse_decimal; both fit in unsigned, so the cast when storing the value
// is exact.
constexpr unsigned long long kMaxCount = 1000;
constexpr unsigned long long kMaxTimeoutMs = 600000;
}  // namespace

bool is_valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '-') return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::expected<PingOptions, std::string> parse_ping_args(std::span<const std::string> args) {
  PingOptions options;
  bool seen_count = false;
  bool seen_timeout = false;
  bool seen_host = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-n" || arg == "-w") {
      // One flag per option, so "-n 2 -n 3" is refused instead of the later value winning.
      bool& seen = arg == "-n" ? seen_count : seen_timeout;
      if (seen) return std::unexpected(fmt::format("La opción {} aparece más de una vez.", arg));
      seen = true;
      if (i + 1 >= args.size())
        return std::unexpected(fmt::format("Debe especificarse un valor para la opción {}.", arg));
      const auto high = arg == "-n" ? kMaxCount : kMaxTimeoutMs;
      unsigned long long value = 0;
      // The value is always the next argument, even one starting with "-", which then fails here
      // as not a number.
      if (!parse_decimal(args[++i], 1, high, value))
        return std::unexpected(
            fmt::format("Valor incorrecto para la opción {}; el intervalo válido es de 1 a {}.", arg, high));
      (arg == "-n" ? options.count : options.timeout_ms) = static_cast<unsigned>(value);
    } else if (arg.starts_with("-") || arg.starts_with("/")) {
      return std::unexpected(fmt::format("Opción no válida: {}", shown(arg)));
    } else {
      if (seen_host) return std::unexpected(fmt::format("Parámetro de más: {}", shown(arg)));
      if (!is_valid_host(arg))
        return std::unexpected(fmt::format("Nombre de host no válido: {}", shown(arg)));
      options.host = arg;
      seen_host = true;
    }
  }
  if (!seen_host)
    return std::unexpected(std::string("Debe especificarse un nombre de host o una dirección IP."));
  return options;
}

}  // namespace standins
