// The adapter listing: every network interface except loopback, as the page sees
// it, sorted up first, then non-virtual, then by lower-cased name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/fwd.hpp"
#include "netcore/model.hpp"

namespace netcore {

enum class AdapterKind { Ethernet, Wifi, Virtual, Other };

// "ethernet", "wifi", "virtual" or "other".
std::string_view adapter_kind_text(AdapterKind kind);

struct Adapter {
  std::string name;
  std::string display_name;
  std::optional<std::string> mac;  // aa:bb:cc:dd:ee:ff
  AdapterKind kind = AdapterKind::Other;
  bool up = false;
  std::vector<std::string> ipv4;  // "192.168.1.10/24"
  std::optional<std::string> gateway;
  std::vector<std::string> dns;

  bool operator==(const Adapter&) const = default;
};

// The JSON form: every key always present, null for no MAC or gateway.
void json_write(json::Writer& w, AdapterKind kind);
void json_write(json::Writer& w, const Adapter& adapter);

// Enumerates, maps and sorts. Never fails: a failed enumeration is an empty list.
std::vector<Adapter> collect_adapters();

// The listing's order: up before down, then non-virtual before virtual, then the
// names after full Unicode lower-casing, compared byte by byte as UTF-8.
bool adapter_sort_less(const Adapter& a, const Adapter& b);

}  // namespace netcore
