/*
 * Checks a request to change an adapter's IPv4 address and DNS servers, turns it into netsh
 * commands, and runs them. validate_request checks the adapter name, the static prefix, address
 * and gateway, and the manual DNS count, and returns the first failure as a Spanish message.
 * build_plan validates first, then emits one IPv4 command followed by one or more DNS commands.
 * apply_request runs that plan in order through run_command. Adapter names in messages go through
 * quoted_name, so odd characters show as escapes.
 */
#include "netcore/plan.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace netcore {

namespace {

// The limit counts UTF-8 bytes, not characters: 64 two-byte letters already reach 128.
constexpr size_t kMaxAdapterBytes = 128;
constexpr size_t kMaxDnsServers = 4;

// Calls `each(code_point)` for every character; an ill-formed byte sequence comes
// as U+FFFD, which no rule accepts.
template <class F>
void for_each_code_point(std::string_view text, F each) {
  // ICU's macros take unsigned bytes and an int32_t length, hence the casts.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT_OR_FFFD moves i past the whole sequence it read, so the loop ends exactly at the
    // end; an empty text never calls each.
    U8_NEXT_OR_FFFD(s, i, length, c);
    each(c);
  }
}

// Takes letters of any script and any number character, e.g. the letter number Ⅻ and the
// superscript ², not just ASCII digits.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_name_character(UChar32 c) {
  // Only these eight ASCII signs are allowed besides letters and numbers; a tab, slash or quote
  // fails the name.
  switch (c) {
    case ' ':
    case '-':
    case '_':
    case '.':
    case ':':
    case '(':
    case ')':
    case '#':
      return true;
    default:
      return is_alphanumeric(c);
  }
}

bool valid_adapter_name(std::string_view name) {
  // A name such as "-x" is refused even though '-' is allowed after the first character.
  if (name.empty() || name.size() > kMaxAdapterBytes || name.front() == '-') return false;
  bool ok = true;
  // ok stays false after the first refused character; the lambda still runs to the end because
  // for_each_code_point cannot stop early.
  for_each_code_point(name, [&](UChar32 c) { ok = ok && is_name_character(c); });
  return ok;
}

bool is_printable(UChar32 c) {
  // The plain space is the only separator left visible; U+00A0 is a space separator and gets
  // escaped.
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// The name as the message shows it: between double quotes, with quotes, backslashes,
// invisible characters and combining marks escaped, so any name reads unambiguously.
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for_each_code_point(name, [&](UChar32 c) {
    switch (c) {
      case '"':
        out += "\\\"";
        return;
      case '\\':
        out += "\\\\";
        return;
      case '\t':
        out += "\\t";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\0':
        out += "\\0";
        return;
      default:
        break;
    }
    if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      out += fmt::format("\\u{{{:x}}}", c);
      return;
    }
    char bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    // c comes from U8_NEXT_OR_FFFD, so it is a valid code point of at most U8_MAX_LENGTH bytes and
    // fits the buffer.
    U8_APPEND_UNSAFE(bytes, n, c);
    out.append(bytes, static_cast<size_t>(n));
  });
  out += '"';
  return out;
}

bool is_host_address(Ipv4Addr address) {
  const auto value = address.to_u32();
  const auto first = address.octets[0];
  return value != 0 && value != 0xffffffffU && first != 127 && !(first >= 224 && first <= 239);
}

// Shifting a 32-bit value by 32 is undefined, so prefix 0 is its own case; for 24, 0xffffffff << 8
// is 0xffffff00, i.e. 255.255.255.0.
std::uint32_t mask_bits(std::uint8_t prefix) { return prefix == 0 ? 0 : 0xffffffffU << (32 - prefix); }

bool same_subnet(Ipv4Addr address, Ipv4Addr gateway, std::uint8_t prefix) {
  return ((address.to_u32() ^ gateway.to_u32()) & mask_bits(prefix)) == 0;
}

Result<void> invalid(std::string text) { return std::unexpected(CoreError::invalid(std::move(text))); }

}  // namespace

Result<void> validate_request(const ApplyRequest& request) {
  if (!valid_adapter_name(request.adapter)) {
    return invalid("nombre de adaptador no válido: " + quoted_name(request.adapter));
  }
  if (const auto* fixed = request.ipv4.mode.get<Ipv4Config::Static>()) {
    // This check comes before mask_bits and same_subnet, so they never get a prefix above 32.
    if (fixed->prefix == 0 || fixed->prefix > 32) {
      return invalid(fmt::format("prefijo /{} fuera de rango (1-32)", fixed->prefix));
    }
    if (!is_host_address(fixed->address)) {
      return invalid(fmt::format("{} no es una dirección de host válida", fixed->address.to_string()));
    }
    if (fixed->gateway) {
      if (!same_subnet(fixed->address, *fixed->gateway, fixed->prefix)) {
        return invalid(fmt::format("la puerta de enlace {} no está en la subred {}/{}",
                                   fixed->gateway->to_string(), fixed->address.to_string(), fixed->prefix));
      }
      // Placed after the subnet check, so a gateway outside the subnet reports that message
      // instead.
      if (*fixed->gateway == fixed->address) return invalid("la puerta de enlace no puede ser la propia IP");
    }
  }
  if (const auto* manual = request.dns.mode.get<DnsConfig::Manual>()) {
    if (manual->servers.empty()) return invalid("DNS manual sin servidores");
    if (manual->servers.size() > kMaxDnsServers) return invalid("máximo 4 servidores DNS");
  }
  return {};
}

CommandSpec netsh_command(std::string_view a1, std::string_view a2, std::string_view a3, std::string_view a4,
                          std::string_view a5, std::string_view a6) {
  // Always exactly six arguments; the static address command needs more and builds its CommandSpec
  // directly.
  return {
      "netsh",
      {std::string(a1), std::string(a2), std::string(a3), std::string(a4), std::string(a5), std::string(a6)}};
}

Result<std::vector<CommandSpec>> build_plan(const ApplyRequest& request) {
  // Every plan therefore comes from a request that passed validate_request.
  if (auto valid = validate_request(request); !valid) return std::unexpected(std::move(valid.error()));
  const std::string& adapter = request.adapter;
  std::vector<CommandSpec> plan;

  if (const auto* fixed = request.ipv4.mode.get<Ipv4Config::Static>()) {
    plan.push_back({"netsh",
                    {"interface", "ipv4", "set", "address", adapter, "static", fixed->address.to_string(),
                     Ipv4Addr::from_u32(mask_bits(fixed->prefix)).to_string(),
                     fixed->gateway ? fixed->gateway->to_string() : "none"}});
  } else {
    plan.push_back(netsh_command("interface", "ipv4", "set", "address", adapter, "dhcp"));
  }

  if (const auto* manual = request.dns.mode.get<DnsConfig::Manual>()) {
    // k starts at 1 because it also serves as netsh's index for the added servers.
    for (size_t k = 1; k <= manual->servers.size(); ++k) {
      const auto server = "address=" + to_string(manual->servers[k - 1]);
      if (k == 1) {
        plan.push_back({"netsh",
                        {"interface", "ipv4", "set", "dnsservers", adapter, "source=static", server,
                         "register=primary", "validate=no"}});
      } else {
        plan.push_back({"netsh",
                        {"interface", "ipv4", "add", "dnsservers", adapter, server,
                         fmt::format("index={}", k), "validate=no"}});
      }
    }
  } else {
    plan.push_back(netsh_command("interface", "ipv4", "set", "dnsservers", adapter, "source=dhcp"));
  }
  return plan;
}

Result<void> apply_request(const ApplyRequest& request) {
  auto plan = build_plan(request);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // The first failing step ends the run with its error, and the steps before it stay applied.
  for (const auto& step : *plan) {
    if (auto ran = run_command(step); !ran) return std::unexpected(std::move(ran.error()));
  }
  return {};
}

}  // namespace netcore
