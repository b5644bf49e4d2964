// The page's reorder_profiles command on the main thread, as the page calls it
// (the ids as JSON text, the answer as JSON), over a long stored list: while it
// runs, the window and the tray wait. Its ids may name profiles that are gone and
// may be many: the page sends what it holds, and nothing bounds the list.
//
// Run from a release build, pinned to one core:
//   cmake --preset release -DTORVANE_BENCH=ON
//   cmake --build --preset release --target commands_bench
//   taskset -c 5 build/release/bench/commands_bench
// The files live under $TMPDIR (else /tmp).
//
// Measured here (8 shared cores under a load of 12 to 21, release build, pinned
// with taskset to one core, 2026-12-13), fastest of 3 runs, 3000 stored profiles:
//   ids in the call               message   positions found once   id list scanned at each comparison
//   the 3000 stored, reversed      117 kB         54 ms                 236 ms
//   3000 unknown                   117 kB         29 ms                 489 ms
//   30000 unknown                  1.2 MB         42 ms                4672 ms
//   300000 unknown                  12 MB     69-224 ms               40355 ms (28.9 s of CPU)
//   3000 stored + 300000 unknown    12 MB         75 ms                 815 ms
// What is left grows with the message: reading the call's JSON into values and
// copying its arguments (the first 12 MB call in a process takes about 1 s, most
// of it the fresh memory that the allocator maps), then loading and writing the
// 3000 profiles and the tray.
// Goal: any list the page can send answers without freezing the window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <app_config/app_config.hpp>
#include <cstdint>
#include <desktop/headless.hpp>
#include <memory>
#include <netcore/storage.hpp>
#include <string>
#include <vector>

#include "temp_folder.hpp"
#include "torvane/commands.hpp"
#include "torvane/state.hpp"
#include "torvane/tray.hpp"

namespace {

// Distinct ids from a counter; `high` keeps the stored and the unknown ones apart.
netcore::Uuid uuid_for(std::uint32_t n, std::uint8_t high) {
  netcore::Uuid u;
  u.bytes[0] = high;
  for (std::size_t i = 0; i < 4; ++i) u.bytes[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  u.bytes[6] = 0x40;
  u.bytes[8] = 0x80;
  return u;
}

std::vector<netcore::Profile> stored_profiles(std::uint32_t count) {
  std::vector<netcore::Profile> list;
  for (std::uint32_t i = 0; i < count; ++i) {
    netcore::Profile p;
    p.id = uuid_for(i, 0x11);
    p.name = "Perfil " + std::to_string(i);
    p.adapter = "Ethernet";
    p.ipv4.mode = netcore::Ipv4Config::Dhcp{};
    p.dns.mode = netcore::DnsConfig::Auto{};
    list.push_back(std::move(p));
  }
  return list;
}

// {"ids":[...]}: the stored ids in reverse order when `known`, then `unknown` ids
// that no profile has.
std::string arguments(const std::vector<netcore::Profile>& stored, bool known, std::uint32_t unknown) {
  std::string text = R"({"ids":[)";
  auto add = [&](const netcore::Uuid& id) {
    if (text.back() != '[') text += ',';
    text += '"' + id.to_string() + '"';
  };
  if (known) std::for_each(stored.rbegin(), stored.rend(), [&](const auto& p) { add(p.id); });
  for (std::uint32_t i = 0; i < unknown; ++i) add(uuid_for(i, 0x22));
  return text + "]}";
}

void BM_ReorderProfiles(benchmark::State& state) {
  const auto profiles = static_cast<std::uint32_t>(state.range(0));
  const bool known = state.range(1) != 0;
  const auto unknown = static_cast<std::uint32_t>(state.range(2));
  bench::TempFolder folder;
  const auto stored = stored_profiles(profiles);
  if (!netcore::save_profiles(folder.path(), stored)) {
    state.SkipWithError("cannot write the profiles");
    return;
  }
  desktop::Builder builder;
  builder.invoke_handler(torvane::invoke_handler);
  desktop::HeadlessApp app(builder, app_config::build_app_context(app_config::page_assets()));
  (void)app.start();
  app.manage(std::make_shared<torvane::AppState>(folder.path()));
  // The tray is rebuilt after every reorder, as in the program.
  if (!torvane::create_tray(app)) {
    state.SkipWithError("cannot create the tray");
    return;
  }
  const std::string args = arguments(stored, known, unknown);
  state.counters["message_bytes"] = static_cast<double>(args.size());

  for (auto _ : state) {
    auto reply = app.page_invoke_wait("reorder_profiles", args);
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}

// Runs differ by much on this machine: the fastest of the repetitions is the figure.
double fastest(const std::vector<double>& runs) { return *std::ranges::min_element(runs); }

BENCHMARK(BM_ReorderProfiles)
    ->ArgNames({"profiles", "known", "unknown"})
    ->Args({3000, 1, 0})
    ->Args({3000, 0, 3000})
    ->Args({3000, 0, 30000})
    ->Args({3000, 0, 300000})
    ->Args({3000, 1, 300000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", fastest);

}  // namespace
