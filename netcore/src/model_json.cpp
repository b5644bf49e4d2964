// The JSON forms of the records of model.hpp.
#include "netcore/json.hpp"

namespace netcore {

using json::field;
using json::Presence;

// ---- single values ----

bool json_read(json::Source& src, Uuid& out) {
  std::string_view text;
  if (!src.read_string_view(text, "a formatted UUID string")) return false;
  auto parsed = Uuid::parse(text);
  // The parser's own reason, which includes the character and its position, is handed to src.fail,
  // and its result is returned.
  if (!parsed) return src.fail(parsed.error());
  out = *parsed;
  return true;
}

// Writes the 36-character lowercase form, the one Uuid::parse decodes on its fast path.
void json_write(json::Writer& w, const Uuid& v) { w.string(v.to_string()); }

bool json_read(json::Source& src, Ipv4Addr& out) {
  std::string_view text;
  if (!src.read_string_view(text, "IPv4 address")) return false;
  auto parsed = Ipv4Addr::parse(text);
  // Ipv4Addr::parse gives no reason, so a fixed message is reported instead.
  if (!parsed) return src.fail("invalid IPv4 address syntax");
  out = *parsed;
  return true;
}

void json_write(json::Writer& w, const Ipv4Addr& v) { w.string(v.to_string()); }

bool json_read(json::Source& src, IpAddr& out) {
  std::string_view text;
  if (!src.read_string_view(text, "IP address")) return false;
  // IPv4 syntax is tried first, then IPv6.
  auto parsed = parse_ip_addr(text);
  if (!parsed) return src.fail("invalid IP address syntax");
  out = *parsed;
  return true;
}

void json_write(json::Writer& w, const IpAddr& v) { w.string(to_string(v)); }

bool json_read(json::Source& src, DateTime& out) {
  std::string_view text;
  if (!src.read_string_view(text, "an RFC 3339 date and time string")) return false;
  auto parsed = DateTime::parse_rfc3339(text);
  if (!parsed) return src.fail(parsed.error());
  out = *parsed;
  return true;
}

void json_write(json::Writer& w, const DateTime& v) {
  auto text = v.format_rfc3339();
  // A year outside 0 to 9999 cannot be formatted. The failure is recorded on the writer, and a
  // null is written where the string would have gone.
  if (!text) {
    w.fail(text.error());
    w.null();
    return;
  }
  w.string(*text);
}

// ---- tagged choices ----

namespace {

constexpr std::string_view kIpv4Tag = "mode";
// The position in this array is the choice: index 0 is the variant without members, index 1 the
// one with them. read_unit_or_members and json_write both rely on this order.
constexpr std::string_view kIpv4Tags[] = {"dhcp", "static"};
constexpr json::Field<Ipv4Config::Static> kStaticFields[] = {
    field<&Ipv4Config::Static::address>("address"),
    field<&Ipv4Config::Static::prefix>("prefix"),
    field<&Ipv4Config::Static::gateway>("gateway", Presence::Optional),
};
constexpr json::Record<Ipv4Config::Static> kStatic{"struct variant Ipv4Config::Static", kStaticFields};

constexpr std::string_view kDnsTag = "mode";
constexpr std::string_view kDnsTags[] = {"auto", "manual"};
constexpr json::Field<DnsConfig::Manual> kManualFields[] = {
    field<&DnsConfig::Manual::servers>("servers"),
};
constexpr json::Record<DnsConfig::Manual> kManual{"struct variant DnsConfig::Manual", kManualFields};

constexpr std::string_view kRuleTag = "kind";
constexpr std::string_view kRuleTags[] = {"wifiSsid"};
constexpr json::Field<AutoRule::WifiSsid> kWifiSsidFields[] = {
    field<&AutoRule::WifiSsid::ssid>("ssid"),
};
constexpr json::Record<AutoRule::WifiSsid> kWifiSsid{"struct variant AutoRule::WifiSsid", kWifiSsidFields};

// A choice between a variant without members (the first tag) and one with them.
template <class Unit, class WithMembers, class Mode>
bool read_unit_or_members(json::Source& src, std::string_view expected, std::string_view tag_key,
                          std::span<const std::string_view> tags, const json::Record<WithMembers>& rec,
                          Mode& mode) {
  json::TaggedChoice choice(src);
  std::size_t which = 0;
  // begin reads the tag under `tag_key` and sets `which` to its index in `tags`. A false result
  // ends the read.
  if (!choice.begin(expected, tag_key, tags, which)) return false;
  if (which == 0) {
    mode = Unit{};
    return choice.finish_unit();
  }
  // The members are read into a local object and moved into `mode` only when the read succeeds.
  WithMembers members;
  if (!choice.read_members(members, rec)) return false;
  mode = std::move(members);
  return true;
}

}  // namespace

bool json_read(json::Source& src, Ipv4Config& out) {
  return read_unit_or_members<Ipv4Config::Dhcp>(src, "internally tagged enum Ipv4Config", kIpv4Tag, kIpv4Tags,
                                                kStatic, out.mode);
}

void json_write(json::Writer& w, const Ipv4Config& v) {
  // Anything other than Static is written as "dhcp" with no further members.
  if (const auto* s = v.mode.get<Ipv4Config::Static>())
    return json::write_tagged(w, kIpv4Tag, kIpv4Tags[1], *s, kStatic);
  json::write_tagged(w, kIpv4Tag, kIpv4Tags[0]);
}

bool json_read(json::Source& src, DnsConfig& out) {
  return read_unit_or_members<DnsConfig::Auto>(src, "internally tagged enum DnsConfig", kDnsTag, kDnsTags,
                                               kManual, out.mode);
}

void json_write(json::Writer& w, const DnsConfig& v) {
  // Anything other than Manual is written as "auto" with no further members.
  if (const auto* m = v.mode.get<DnsConfig::Manual>())
    return json::write_tagged(w, kDnsTag, kDnsTags[1], *m, kManual);
  json::write_tagged(w, kDnsTag, kDnsTags[0]);
}

bool json_read(json::Source& src, AutoRule& out) {
  json::TaggedChoice choice(src);
  std::size_t which = 0;
  // There is a single tag, so anything begin accepts is read as WifiSsid, and `which` goes unused.
  if (!choice.begin("internally tagged enum AutoRule", kRuleTag, kRuleTags, which)) return false;
  AutoRule::WifiSsid rule;
  if (!choice.read_members(rule, kWifiSsid)) return false;
  out.kind = std::move(rule);
  return true;
}

void json_write(json::Writer& w, const AutoRule& v) {
  // std::get requires `kind` to hold WifiSsid, the only alternative this writer handles.
  json::write_tagged(w, kRuleTag, kRuleTags[0], std::get<AutoRule::WifiSsid>(v.kind), kWifiSsid);
}

// ---- records ----

namespace {

// Each entry pairs a member with its JSON key, spelled in camelCase where the member is snake_case
// (auto_apply is written as "autoApply"). Entries without a Presence argument use the field's
// default.
constexpr json::Field<Profile> kProfileFields[] = {
    field<&Profile::id>("id"),
    field<&Profile::name>("name"),
    field<&Profile::color>("color", Presence::Optional),
    field<&Profile::adapter>("adapter"),
    field<&Profile::ipv4>("ipv4"),
    field<&Profile::dns>("dns"),
    field<&Profile::rules>("rules", Presence::Defaulted),
    field<&Profile::auto_apply>("autoApply", Presence::Defaulted),
    field<&Profile::hotkey>("hotkey", Presence::Defaulted),
};
constexpr json::Record<Profile> kProfile{"struct Profile", kProfileFields};

constexpr json::Field<ApplyRequest> kApplyRequestFields[] = {
    field<&ApplyRequest::adapter>("adapter"),
    field<&ApplyRequest::ipv4>("ipv4"),
    field<&ApplyRequest::dns>("dns"),
};
constexpr json::Record<ApplyRequest> kApplyRequest{"struct ApplyRequest", kApplyRequestFields};

// All four settings are Defaulted.
constexpr json::Field<Settings> kSettingsFields[] = {
    field<&Settings::autoswitch>("autoswitch", Presence::Defaulted),
    field<&Settings::notify>("notify", Presence::Defaulted),
    field<&Settings::start_minimized>("startMinimized", Presence::Defaulted),
    field<&Settings::active_profile>("activeProfile", Presence::Defaulted),
};
constexpr json::Record<Settings> kSettings{"struct Settings", kSettingsFields};

// Only ssid and message carry Optional.
constexpr json::Field<HistoryEntry> kHistoryFields[] = {
    field<&HistoryEntry::at>("at"),
    field<&HistoryEntry::profile_id>("profileId"),
    field<&HistoryEntry::profile_name>("profileName"),
    field<&HistoryEntry::ssid>("ssid", Presence::Optional),
    field<&HistoryEntry::ok>("ok"),
    field<&HistoryEntry::message>("message", Presence::Optional),
    field<&HistoryEntry::trigger>("trigger"),
};
constexpr json::Record<HistoryEntry> kHistoryEntry{"struct HistoryEntry", kHistoryFields};

}  // namespace

// Each reader and writer delegates to read_record or write_record with the matching table. A new
// member needs an entry in that table to be read or written.
bool json_read(json::Source& src, Profile& out) { return json::read_record(src, out, kProfile); }
void json_write(json::Writer& w, const Profile& v) { json::write_record(w, v, kProfile); }

bool json_read(json::Source& src, ApplyRequest& out) { return json::read_record(src, out, kApplyRequest); }
void json_write(json::Writer& w, const ApplyRequest& v) { json::write_record(w, v, kApplyRequest); }

bool json_read(json::Source& src, Settings& out) { return json::read_record(src, out, kSettings); }
void json_write(json::Writer& w, const Settings& v) { json::write_record(w, v, kSettings); }

bool json_read(json::Source& src, HistoryEntry& out) { return json::read_record(src, out, kHistoryEntry); }
void json_write(json::Writer& w, const HistoryEntry& v) { json::write_record(w, v, kHistoryEntry); }

}  // namespace netcore
