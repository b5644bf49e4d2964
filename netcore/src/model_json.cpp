// The JSON forms of the records of model.hpp.
#include "netcore/json.hpp"

namespace netcore {

using json::field;
using json::Presence;

// ---- single values ----

bool json_read(json::Source& src, Uuid& out) {
  std::string text;
  if (!src.read_string(text, "a formatted UUID string")) return false;
  auto parsed = Uuid::parse(text);
  if (!parsed) return src.fail(parsed.error());
  out = *parsed;
  return true;
}

void json_write(json::Writer& w, const Uuid& v) { w.string(v.to_string()); }

bool json_read(json::Source& src, Ipv4Addr& out) {
  std::string text;
  if (!src.read_string(text, "IPv4 address")) return false;
  auto parsed = Ipv4Addr::parse(text);
  if (!parsed) return src.fail("invalid IPv4 address syntax");
  out = *parsed;
  return true;
}

void json_write(json::Writer& w, const Ipv4Addr& v) { w.string(v.to_string()); }

bool json_read(json::Source& src, IpAddr& out) {
  std::string text;
  if (!src.read_string(text, "IP address")) return false;
  auto parsed = parse_ip_addr(text);
  if (!parsed) return src.fail("invalid IP address syntax");
  out = *parsed;
  return true;
}

void json_write(json::Writer& w, const IpAddr& v) { w.string(to_string(v)); }

bool json_read(json::Source& src, DateTime& out) {
  std::string text;
  if (!src.read_string(text, "an RFC 3339 date and time string")) return false;
  auto parsed = DateTime::parse_rfc3339(text);
  if (!parsed) return src.fail(parsed.error());
  out = *parsed;
  return true;
}

void json_write(json::Writer& w, const DateTime& v) {
  auto text = v.format_rfc3339();
  if (!text) {
    w.fail(text.error());
    w.null();
    return;
  }
  w.string(*text);
}

// ---- tagged choices ----

namespace {

constexpr std::string_view kIpv4Tags[] = {"dhcp", "static"};
constexpr json::Field<Ipv4Config::Static> kStaticFields[] = {
    field<&Ipv4Config::Static::address>("address"),
    field<&Ipv4Config::Static::prefix>("prefix"),
    field<&Ipv4Config::Static::gateway>("gateway", Presence::Optional),
};
constexpr json::Record<Ipv4Config::Static> kStatic{
    "struct variant Ipv4Config::Static", "struct variant Ipv4Config::Static with 3 elements", kStaticFields};

constexpr std::string_view kDnsTags[] = {"auto", "manual"};
constexpr json::Field<DnsConfig::Manual> kManualFields[] = {
    field<&DnsConfig::Manual::servers>("servers"),
};
constexpr json::Record<DnsConfig::Manual> kManual{
    "struct variant DnsConfig::Manual", "struct variant DnsConfig::Manual with 1 element", kManualFields};

constexpr std::string_view kRuleTags[] = {"wifiSsid"};
constexpr json::Field<AutoRule::WifiSsid> kWifiSsidFields[] = {
    field<&AutoRule::WifiSsid::ssid>("ssid"),
};
constexpr json::Record<AutoRule::WifiSsid> kWifiSsid{
    "struct variant AutoRule::WifiSsid", "struct variant AutoRule::WifiSsid with 1 element", kWifiSsidFields};

}  // namespace

bool json_read(json::Source& src, Ipv4Config& out) {
  json::TaggedChoice choice(src);
  std::size_t which = 0;
  if (!choice.begin("internally tagged enum Ipv4Config", "mode", kIpv4Tags, which)) return false;
  if (which == 0) {
    out.mode = Ipv4Config::Dhcp{};
    return choice.finish_unit();
  }
  Ipv4Config::Static config;
  if (!choice.read_members(config, kStatic)) return false;
  out.mode = std::move(config);
  return true;
}

void json_write(json::Writer& w, const Ipv4Config& v) {
  w.begin_object();
  if (const auto* s = v.get<Ipv4Config::Static>()) {
    w.member("mode", "static");
    w.member("address", s->address);
    w.member("prefix", s->prefix);
    w.member("gateway", s->gateway);
  } else {
    w.member("mode", "dhcp");
  }
  w.end_object();
}

bool json_read(json::Source& src, DnsConfig& out) {
  json::TaggedChoice choice(src);
  std::size_t which = 0;
  if (!choice.begin("internally tagged enum DnsConfig", "mode", kDnsTags, which)) return false;
  if (which == 0) {
    out.mode = DnsConfig::Auto{};
    return choice.finish_unit();
  }
  DnsConfig::Manual config;
  if (!choice.read_members(config, kManual)) return false;
  out.mode = std::move(config);
  return true;
}

void json_write(json::Writer& w, const DnsConfig& v) {
  w.begin_object();
  if (const auto* m = v.get<DnsConfig::Manual>()) {
    w.member("mode", "manual");
    w.member("servers", m->servers);
  } else {
    w.member("mode", "auto");
  }
  w.end_object();
}

bool json_read(json::Source& src, AutoRule& out) {
  json::TaggedChoice choice(src);
  std::size_t which = 0;
  if (!choice.begin("internally tagged enum AutoRule", "kind", kRuleTags, which)) return false;
  AutoRule::WifiSsid rule;
  if (!choice.read_members(rule, kWifiSsid)) return false;
  out.kind = std::move(rule);
  return true;
}

void json_write(json::Writer& w, const AutoRule& v) {
  const auto& rule = std::get<AutoRule::WifiSsid>(v.kind);
  w.begin_object();
  w.member("kind", "wifiSsid");
  w.member("ssid", rule.ssid);
  w.end_object();
}

// ---- records ----

namespace {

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
constexpr json::Record<Profile> kProfile{"struct Profile", "struct Profile with 9 elements", kProfileFields};

constexpr json::Field<ApplyRequest> kApplyRequestFields[] = {
    field<&ApplyRequest::adapter>("adapter"),
    field<&ApplyRequest::ipv4>("ipv4"),
    field<&ApplyRequest::dns>("dns"),
};
constexpr json::Record<ApplyRequest> kApplyRequest{
    "struct ApplyRequest", "struct ApplyRequest with 3 elements", kApplyRequestFields};

constexpr json::Field<Settings> kSettingsFields[] = {
    field<&Settings::autoswitch>("autoswitch", Presence::Defaulted),
    field<&Settings::notify>("notify", Presence::Defaulted),
    field<&Settings::start_minimized>("startMinimized", Presence::Defaulted),
    field<&Settings::active_profile>("activeProfile", Presence::Defaulted),
};
constexpr json::Record<Settings> kSettings{"struct Settings", "struct Settings with 4 elements",
                                           kSettingsFields};

constexpr json::Field<HistoryEntry> kHistoryFields[] = {
    field<&HistoryEntry::at>("at"),
    field<&HistoryEntry::profile_id>("profileId"),
    field<&HistoryEntry::profile_name>("profileName"),
    field<&HistoryEntry::ssid>("ssid", Presence::Optional),
    field<&HistoryEntry::ok>("ok"),
    field<&HistoryEntry::message>("message", Presence::Optional),
    field<&HistoryEntry::trigger>("trigger"),
};
constexpr json::Record<HistoryEntry> kHistoryEntry{"struct HistoryEntry",
                                                   "struct HistoryEntry with 7 elements", kHistoryFields};

}  // namespace

bool json_read(json::Source& src, Profile& out) { return json::read_record(src, out, kProfile); }

void json_write(json::Writer& w, const Profile& v) {
  w.begin_object();
  w.member("id", v.id);
  w.member("name", v.name);
  w.member("color", v.color);
  w.member("adapter", v.adapter);
  w.member("ipv4", v.ipv4);
  w.member("dns", v.dns);
  w.member("rules", v.rules);
  w.member("autoApply", v.auto_apply);
  w.member("hotkey", v.hotkey);
  w.end_object();
}

bool json_read(json::Source& src, ApplyRequest& out) { return json::read_record(src, out, kApplyRequest); }

void json_write(json::Writer& w, const ApplyRequest& v) {
  w.begin_object();
  w.member("adapter", v.adapter);
  w.member("ipv4", v.ipv4);
  w.member("dns", v.dns);
  w.end_object();
}

bool json_read(json::Source& src, Settings& out) { return json::read_record(src, out, kSettings); }

void json_write(json::Writer& w, const Settings& v) {
  w.begin_object();
  w.member("autoswitch", v.autoswitch);
  w.member("notify", v.notify);
  w.member("startMinimized", v.start_minimized);
  w.member("activeProfile", v.active_profile);
  w.end_object();
}

bool json_read(json::Source& src, HistoryEntry& out) { return json::read_record(src, out, kHistoryEntry); }

void json_write(json::Writer& w, const HistoryEntry& v) {
  w.begin_object();
  w.member("at", v.at);
  w.member("profileId", v.profile_id);
  w.member("profileName", v.profile_name);
  w.member("ssid", v.ssid);
  w.member("ok", v.ok);
  w.member("message", v.message);
  w.member("trigger", v.trigger);
  w.end_object();
}

}  // namespace netcore
