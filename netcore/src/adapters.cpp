/*
 * Turns the platform's interface records into the sorted adapter listing and writes it as JSON.
 * adapter_from_interface maps one record: name, kind from the ifType number, MAC text, IPv4
 * addresses with prefix, DNS servers, and a gateway only when the ARP rule holds.
 * adapters_from_interfaces drops loopback, maps the rest and sorts them with up before down,
 * non-virtual before virtual, then by lower-cased name. collect_adapters feeds it the platform's
 * enumeration.
 */
#include "netcore/adapters.hpp"

#include <fmt/format.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <numeric>

#include "adapters_platform.hpp"
#include "netcore/json.hpp"

namespace netcore {
namespace {

std::string mac_text(const std::vector<std::uint8_t>& physical) {
  // Only the first six bytes count; a shorter address reads as zero-filled.
  std::array<std::uint8_t, 6> bytes{};
  std::copy_n(physical.begin(), std::min<std::size_t>(physical.size(), 6), bytes.begin());
  // For example, a physical address of bytes 0xAA, 0x01 gives "aa:01:00:00:00:00".
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", bytes[0], bytes[1], bytes[2], bytes[3],
                     bytes[4], bytes[5]);
}

bool answered(const std::vector<std::uint8_t>& reply) {
  // An empty reply (not asked, no answer), one of another length or one of all zero bytes counts
  // as no answer.
  return reply.size() == 6 && std::any_of(reply.begin(), reply.end(), [](std::uint8_t b) { return b != 0; });
}

// The full Unicode lower-case mapping (root locale, so a final capital sigma
// becomes ς), as UTF-8.
std::string lower_case(std::string_view text) {
  // Opened once for the root locale; if opening fails, map stays null and every call gives the
  // text unchanged.
  static UCaseMap* const map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return ucasemap_open("", 0, &status);
  }();
  if (map == nullptr) return std::string(text);
  // Lower-casing can lengthen UTF-8, hence spare room; on overflow ICU reports the needed length,
  // the buffer takes that size and the call runs again.
  std::string out(text.size() + 8, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                          static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // Any other failure gives the input unchanged rather than partial output.
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

// Defaulted <=> compares fields in declaration order, so down == false sorts first (up adapters
// lead), then non-virtual, then the lowered name.
struct SortKey {
  bool down;
  bool is_virtual;
  std::string name;
  auto operator<=>(const SortKey&) const = default;
};

SortKey sort_key(const Adapter& adapter) {
  return {!adapter.up, adapter.kind == AdapterKind::Virtual, lower_case(adapter.name)};
}

}  // namespace

std::string_view adapter_kind_text(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::Ethernet:
      return "ethernet";
    case AdapterKind::Wifi:
      return "wifi";
    case AdapterKind::Virtual:
      return "virtual";
    case AdapterKind::Other:
      break;
  }
  return "other";
}

AdapterKind adapter_kind_for(std::uint32_t type) {
  switch (type) {
    case if_type::kEthernet:
    case if_type::kFastEthernet:
    case if_type::kGigabitEthernet:
      return AdapterKind::Ethernet;
    case if_type::kIeee80211:
      return AdapterKind::Wifi;
    case if_type::kOther:
    case if_type::kPpp:
    case if_type::kTunnel:
      return AdapterKind::Virtual;
    default:
      return AdapterKind::Other;
  }
}

std::optional<ArpNeed> arp_need(const InterfaceRecord& record) {
  // A gateway is only ever shown for an up interface.
  if (record.oper_status != OperStatus::Up) return std::nullopt;
  auto first = std::find_if(record.unicast.begin(), record.unicast.end(),
                            [](const UnicastIpv4& entry) { return entry.prefix <= 32; });
  if (first == record.unicast.end()) return std::nullopt;
  ArpNeed need{first->address, {}};
  for (std::size_t i = 0; i < record.gateways.size(); ++i)
    if (std::holds_alternative<Ipv4Addr>(record.gateways[i].address)) need.gateways.push_back(i);
  if (need.gateways.empty()) return std::nullopt;
  return need;
}

Adapter adapter_from_interface(const InterfaceRecord& record) {
  Adapter adapter;
  // A record without friendly name falls back to the system's identifier text.
  adapter.name = record.friendly_name.value_or(record.adapter_name);
  adapter.display_name = record.description.empty() ? adapter.name : record.description;
  if (record.physical_address) adapter.mac = mac_text(*record.physical_address);
  adapter.kind = adapter_kind_for(record.if_type);
  adapter.up = record.oper_status == OperStatus::Up;
  for (const auto& entry : record.unicast)
    if (entry.prefix <= 32)
      adapter.ipv4.push_back(fmt::format("{}/{}", entry.address.to_string(), entry.prefix));
  // The first IPv4 gateway is shown; the ARP answer of the last one decides.
  if (auto need = arp_need(record); need && answered(record.gateways[need->gateways.back()].arp_reply))
    adapter.gateway = to_string(record.gateways[need->gateways.front()].address);
  for (const auto& server : record.dns_servers) adapter.dns.push_back(to_string(server));
  return adapter;
}

bool adapter_sort_less(const Adapter& a, const Adapter& b) {
  // Both branches decide only when the two differ: an up adapter precedes a down one, a
  // non-virtual one precedes a virtual one.
  if (a.up != b.up) return a.up;
  const bool a_virtual = a.kind == AdapterKind::Virtual, b_virtual = b.kind == AdapterKind::Virtual;
  if (a_virtual != b_virtual) return b_virtual;
  return lower_case(a.name) < lower_case(b.name);
}

std::vector<Adapter> adapters_from_interfaces(const std::vector<InterfaceRecord>& records) {
  std::vector<Adapter> mapped;
  std::vector<SortKey> keys;
  for (const auto& record : records) {
    // Loopback is dropped before mapping, so it never reaches the listing or its order.
    if (record.if_type == if_type::kSoftwareLoopback) continue;
    mapped.push_back(adapter_from_interface(record));
    keys.push_back(sort_key(mapped.back()));
  }
  // The same order as adapter_sort_less, with each name lower-cased once.
  std::vector<std::size_t> order(mapped.size());
  std::iota(order.begin(), order.end(), 0);
  // Indexes are sorted instead of adapters so each key stays with its adapter; stability keeps the
  // system's order among equal keys.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Adapter> sorted;
  sorted.reserve(mapped.size());
  for (std::size_t i : order) sorted.push_back(std::move(mapped[i]));
  return sorted;
}

void json_write(json::Writer& w, AdapterKind kind) { w.string(adapter_kind_text(kind)); }

namespace {

// Written only: the listing is never read back.
constexpr json::Field<Adapter> kAdapterFields[] = {
    json::field<&Adapter::name>("name"),       json::field<&Adapter::display_name>("displayName"),
    json::field<&Adapter::mac>("mac"),         json::field<&Adapter::kind>("kind"),
    json::field<&Adapter::up>("up"),           json::field<&Adapter::ipv4>("ipv4"),
    json::field<&Adapter::gateway>("gateway"), json::field<&Adapter::dns>("dns"),
};
// The record's name and field table drive write_record; the field order here is the order of the
// JSON keys.
constexpr json::Record<Adapter> kAdapter{"struct Adapter", kAdapterFields};

}  // namespace

void json_write(json::Writer& w, const Adapter& adapter) { json::write_record(w, adapter, kAdapter); }

// A failed enumeration yields no records, so the listing is then empty.
std::vector<Adapter> collect_adapters() { return adapters_from_interfaces(platform::enumerate_interfaces()); }

}  // namespace netcore
