// The records of the network core: profiles and their parts, what an apply needs,
// the settings and the switch history, plus the small value types they are made of.
// Their JSON forms are declared at the end; read and write them with the JSON
// library (netcore/json.hpp brings both):
//
//   auto list = json::from_text<std::vector<Profile>>(text);     // Result<std::vector<Profile>>
//   auto text = json::to_text(list, json::Layout::Indented);     // Result<std::string>
//   auto p    = json::from_value<Profile>(parsed_argument);      // Result<Profile>
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/fwd.hpp"
#include "netcore/choice.hpp"

namespace netcore {

// A 128-bit UUID. Reads four text forms (32 digits, hyphenated, in braces, with
// "urn:uuid:"), always writes the lower-case hyphenated one.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The error text is the whole message: "UUID parsing failed: " and the reason.
  static std::expected<Uuid, std::string> parse(std::string_view text);
  // A random version-4 UUID from the system's secure random source.
  static Uuid new_v4();
  std::string to_string() const;

  auto operator<=>(const Uuid&) const = default;
};

// An IPv4 address, written and read as strict dotted decimal.
struct Ipv4Addr {
  std::array<std::uint8_t, 4> octets{};

  static constexpr Ipv4Addr from_u32(std::uint32_t v) {
    return {{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}};
  }
  constexpr std::uint32_t to_u32() const {
    return std::uint32_t{octets[0]} << 24 | std::uint32_t{octets[1]} << 16 | std::uint32_t{octets[2]} << 8 |
           octets[3];
  }
  // Four numbers 0-255 joined by dots, no leading zeros, nothing else.
  static std::optional<Ipv4Addr> parse(std::string_view text);
  std::string to_string() const;

  auto operator<=>(const Ipv4Addr&) const = default;
};

// An IPv6 address; written in the RFC 5952 form.
struct Ipv6Addr {
  std::array<std::uint8_t, 16> octets{};

  constexpr std::uint16_t segment(int i) const {
    return static_cast<std::uint16_t>(octets[2 * i] << 8 | octets[2 * i + 1]);
  }
  // The standard text form; no zone index, no brackets.
  static std::optional<Ipv6Addr> parse(std::string_view text);
  std::string to_string() const;

  auto operator<=>(const Ipv6Addr&) const = default;
};

// Either kind of address; the alternative records which one it is.
using IpAddr = std::variant<Ipv4Addr, Ipv6Addr>;

// An IPv4 dotted quad or an IPv6 text.
std::optional<IpAddr> parse_ip_addr(std::string_view text);
std::string to_string(const IpAddr& addr);

// A date and time to the nanosecond with the UTC offset it was given in. The fields
// are the local (offset) date and time; the offset is kept so a value read is
// written back the same way.
struct DateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1-12
  std::uint8_t day = 1;    // 1-31
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;  // 0-59
  std::uint32_t nanosecond = 0;
  std::int16_t offset_minutes = 0;  // local = UTC + offset

  using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

  static DateTime now_utc();
  static DateTime from_utc(SysTime t);
  // None for an instant that SysTime cannot hold (before 1677 or after 2262).
  std::optional<SysTime> to_utc() const;

  // RFC 3339: "2024-05-01T08:30:00.5+02:00". The error text says what is wrong.
  static std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);
  // "T" between date and time, the fraction without trailing zeros (none when
  // zero), "Z" for offset zero. Fails for a year outside 0-9999.
  std::expected<std::string, std::string> format_rfc3339() const;

  bool operator==(const DateTime&) const = default;
};

// How the adapter gets its IPv4 address. JSON tag "mode": "dhcp" or "static".
struct Ipv4Config {
  struct Dhcp {
    bool operator==(const Dhcp&) const = default;
  };
  struct Static {
    Ipv4Addr address;
    std::uint8_t prefix = 0;  // any value reads; validation accepts 1-32
    std::optional<Ipv4Addr> gateway;
    bool operator==(const Static&) const = default;
  };

  Choice<Dhcp, Static> mode;

  bool operator==(const Ipv4Config&) const = default;
};

// Where the DNS servers come from. JSON tag "mode": "auto" or "manual".
struct DnsConfig {
  struct Auto {
    bool operator==(const Auto&) const = default;
  };
  struct Manual {
    std::vector<IpAddr> servers;  // in order; the first is the primary server
    bool operator==(const Manual&) const = default;
  };

  Choice<Auto, Manual> mode;

  bool operator==(const DnsConfig&) const = default;
};

// When the Wi-Fi watcher picks a profile. JSON tag "kind": "wifiSsid".
struct AutoRule {
  struct WifiSsid {
    std::string ssid;  // compared exactly
    bool operator==(const WifiSsid&) const = default;
  };

  Choice<WifiSsid> kind;

  bool operator==(const AutoRule&) const = default;
};

// A saved profile. Default member values are the defaults of absent JSON members.
struct Profile {
  Uuid id;
  std::string name;
  std::optional<std::string> color;
  std::string adapter;
  Ipv4Config ipv4;
  DnsConfig dns;
  std::vector<AutoRule> rules;
  bool auto_apply = false;            // JSON "autoApply"
  std::optional<std::string> hotkey;  // none or "" means no shortcut

  bool operator==(const Profile&) const = default;
};

// What one apply needs; also the elevated worker's payload.
struct ApplyRequest {
  std::string adapter;
  Ipv4Config ipv4;
  DnsConfig dns;

  bool operator==(const ApplyRequest&) const = default;
};

struct Settings {
  bool autoswitch = true;
  bool notify = true;
  bool start_minimized = true;         // JSON "startMinimized"; kept, nothing acts on it
  std::optional<Uuid> active_profile;  // JSON "activeProfile"

  bool operator==(const Settings&) const = default;
};

// One switch of the history ("history.json" holds them newest first).
struct HistoryEntry {
  DateTime at;
  Uuid profile_id;           // JSON "profileId"
  std::string profile_name;  // JSON "profileName"
  std::optional<std::string> ssid;
  bool ok = false;
  std::optional<std::string> message;
  std::string trigger;  // "manual", "tray", "hotkey" or "auto"; any text reads

  bool operator==(const HistoryEntry&) const = default;
};

// Copies the adapter, IPv4 and DNS parts of a profile; checks nothing.
ApplyRequest request_from_profile(const Profile& profile);

// The JSON forms of these records.
bool json_read(json::Source& src, Uuid& out);
bool json_read(json::Source& src, Ipv4Addr& out);
bool json_read(json::Source& src, IpAddr& out);
bool json_read(json::Source& src, DateTime& out);
bool json_read(json::Source& src, Ipv4Config& out);
bool json_read(json::Source& src, DnsConfig& out);
bool json_read(json::Source& src, AutoRule& out);
bool json_read(json::Source& src, Profile& out);
bool json_read(json::Source& src, ApplyRequest& out);
bool json_read(json::Source& src, Settings& out);
bool json_read(json::Source& src, HistoryEntry& out);

void json_write(json::Writer& w, const Uuid& v);
void json_write(json::Writer& w, const Ipv4Addr& v);
void json_write(json::Writer& w, const IpAddr& v);
void json_write(json::Writer& w, const DateTime& v);
void json_write(json::Writer& w, const Ipv4Config& v);
void json_write(json::Writer& w, const DnsConfig& v);
void json_write(json::Writer& w, const AutoRule& v);
void json_write(json::Writer& w, const Profile& v);
void json_write(json::Writer& w, const ApplyRequest& v);
void json_write(json::Writer& w, const Settings& v);
void json_write(json::Writer& w, const HistoryEntry& v);

}  // namespace netcore
