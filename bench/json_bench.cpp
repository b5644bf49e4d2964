// Reading and writing the stored lists (a full history and profile lists) in their
// indented form, beside a DOM parse of the same bytes by nlohmann::json.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "netcore/json.hpp"

namespace {

using namespace netcore;

Uuid uuid_for(std::uint32_t n) {
  Uuid u;
  for (std::size_t i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(n * 2654435761u >> (i % 4 * 8));
  return u;
}

std::vector<Profile> make_profiles(std::size_t count) {
  std::vector<Profile> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    Profile p;
    p.id = uuid_for(i);
    p.name = "Perfil de oficina nº " + std::to_string(i);
    if (i % 2) p.color = "#3b82f6";
    p.adapter = i % 3 ? "Ethernet 2" : "Wi-Fi";
    if (i % 2) {
      p.ipv4.mode =
          Ipv4Config::Static{Ipv4Addr::from_u32(0x0A000000 + i), 24, Ipv4Addr::from_u32(0x0A000001)};
      p.dns.mode = DnsConfig::Manual{{*parse_ip_addr("1.1.1.1"), *parse_ip_addr("2606:4700:4700::1111")}};
    }
    p.rules = {AutoRule{AutoRule::WifiSsid{"Casa-" + std::to_string(i)}}};
    p.auto_apply = i % 4 == 0;
    if (i % 5 == 0) p.hotkey = "Ctrl+Alt+" + std::to_string(i % 10);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<HistoryEntry> make_history(std::size_t count) {
  std::vector<HistoryEntry> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    HistoryEntry e;
    e.at = DateTime::from_utc(DateTime::SysTime{std::chrono::seconds{1714552200 - 3600 * i} +
                                                std::chrono::nanoseconds{123456700 * (i % 3)}});
    e.profile_id = uuid_for(i % 20);
    e.profile_name = "Perfil de oficina nº " + std::to_string(i % 20);
    if (i % 3) e.ssid = "Casa-" + std::to_string(i % 7);
    e.ok = i % 4 != 0;
    if (!e.ok)
      e.message =
          "el comando `netsh interface ipv4 set address name=\"Wi-Fi\" source=dhcp` falló (código Some(1)): "
          "El sistema no puede encontrar el archivo especificado.";
    e.trigger = i % 2 ? "manual" : "auto";
    out.push_back(std::move(e));
  }
  return out;
}

template <class T>
std::string stored_text(const T& records) {
  return json::to_text(records, json::Layout::Indented).value();
}

template <class T>
void read_typed(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = json::from_text<T>(text);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_nlohmann(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void write_typed(benchmark::State& state, const T& records, json::Layout layout) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = json::to_text(records, layout);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ReadHistory(benchmark::State& state) {
  read_typed<std::vector<HistoryEntry>>(state, stored_text(make_history(500)));
}
void BM_ParseHistoryNlohmann(benchmark::State& state) {
  parse_nlohmann(state, stored_text(make_history(500)));
}
void BM_WriteHistory(benchmark::State& state) {
  write_typed(state, make_history(500), json::Layout::Indented);
}

void BM_ReadProfiles(benchmark::State& state) {
  read_typed<std::vector<Profile>>(state,
                                   stored_text(make_profiles(static_cast<std::size_t>(state.range(0)))));
}
void BM_ParseProfilesNlohmann(benchmark::State& state) {
  parse_nlohmann(state, stored_text(make_profiles(static_cast<std::size_t>(state.range(0)))));
}
void BM_WriteProfiles(benchmark::State& state) {
  write_typed(state, make_profiles(static_cast<std::size_t>(state.range(0))), json::Layout::Indented);
}
// A large user's stored "profiles.json": 1000 profiles, two-space indented, each
// with a rule, half static with two DNS servers (about 437 KB). Goal: 450 MB/s.
void BM_ReadProfilesFile(benchmark::State& state) {
  const std::string text = stored_text(make_profiles(1000));
  state.SetLabel(fmt::format("{} bytes", text.size()));
  read_typed<std::vector<Profile>>(state, text);
}
// The same count in the shape of a user who relies on the program: every profile
// static with a gateway, two DNS servers, one Wi-Fi rule, a shortcut and automatic
// apply. More members and short values per byte than the file above. Goal: 500 MB/s.
void BM_ReadDenseProfilesFile(benchmark::State& state) {
  std::vector<Profile> profiles = make_profiles(1000);
  for (std::uint32_t i = 0; i < profiles.size(); ++i) {
    Profile& p = profiles[i];
    p.ipv4.mode = Ipv4Config::Static{Ipv4Addr::from_u32(0xC0A80000 + i), 24, Ipv4Addr::from_u32(0xC0A80001)};
    p.dns.mode = DnsConfig::Manual{{*parse_ip_addr("1.1.1.1"), *parse_ip_addr("9.9.9.9")}};
    p.auto_apply = true;
    p.hotkey = "Ctrl+Alt+" + std::to_string(i % 10);
  }
  const std::string text = stored_text(profiles);
  state.SetLabel(fmt::format("{} bytes", text.size()));
  read_typed<std::vector<Profile>>(state, text);
}
// The export plaintext and the page results are compact.
void BM_WriteProfilesCompact(benchmark::State& state) {
  write_typed(state, make_profiles(static_cast<std::size_t>(state.range(0))), json::Layout::Compact);
}

// A page argument is parsed into a Value first; an object with many keys must not
// cost more than its size.
void BM_ParseWideObject(benchmark::State& state) {
  std::string text = "{";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  text += "}";
  for (auto _ : state) {
    auto v = json::parse(text);
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ReadHistory);
BENCHMARK(BM_ParseHistoryNlohmann);
BENCHMARK(BM_WriteHistory);
BENCHMARK(BM_ReadProfiles)->Arg(100)->Arg(1000);
BENCHMARK(BM_ReadProfilesFile);
BENCHMARK(BM_ReadDenseProfilesFile);
BENCHMARK(BM_ParseProfilesNlohmann)->Arg(100)->Arg(1000);
BENCHMARK(BM_WriteProfiles)->Arg(100)->Arg(1000);
BENCHMARK(BM_WriteProfilesCompact)->Arg(100)->Arg(1000);
BENCHMARK(BM_ParseWideObject)->RangeMultiplier(10)->Range(10, 10000)->Complexity();

}  // namespace
