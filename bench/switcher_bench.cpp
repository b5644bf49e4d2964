// The switcher's own cost per apply, beyond what netsh does: the lock, loading the
// profiles, the whoami elevation test, the events, the history (500 entries, written
// whole and synced) and the settings write. netsh is a program that exits at once;
// whoami is the stand-in beside the program when we run as root (it then reports the
// high level and the apply runs in process), else a script saying the same.
//
// Run from a release build:
//   cmake --preset release -DTORVANE_BENCH=ON
//   cmake --build --preset release --target switcher_bench standins
//   build/release/bench/switcher_bench
// The files live under $TMPDIR (else /tmp); fsync there is what a user's disk costs.
//
// The switcher's own overhead is BM_SwitcherApply less two BM_ProgramStart/netsh.
// Measured here (8 shared cores under a load of 6 to 25, ext4, 2026-12-12), median:
//   load ~15: apply 18.3 ms, netsh start 3.2 ms, whoami start 16.4 ms -> overhead 11.8 ms
//   load ~6:  apply 32.4 ms, netsh start 8.7 ms, whoami start 12.3 ms -> overhead 14.9 ms
//   (load ~25: apply 98-108 ms; every program start then costs 15-20 ms.)
// Goal: overhead <= 20 ms. Most of it is starting whoami; the rest (~3 ms) is the
// history of 500 entries and the settings, each written whole and synced.
// A watcher pass: ~0.5 ms in the program plus the netsh it starts (~4-7 ms of CPU).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <desktop/headless.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netcore/exec.hpp>
#include <netcore/storage.hpp>
#include <string>
#include <vector>

#include "temp_folder.hpp"
#include "torvane/application.hpp"
#include "torvane/switcher.hpp"
#include "torvane/watcher.hpp"

namespace {

namespace fs = std::filesystem;

void write_program(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// The configuration folder and the programs of one run; removed at the end.
class Lab {
 public:
  Lab() {
    fs::create_directory(config());
    const auto programs = root_.path() / "programs";
    fs::create_directory(programs);
    fs::copy_file("/bin/true", programs / "netsh");
    const fs::path whoami = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "whoami";
    if (::geteuid() == 0 && fs::exists(whoami)) {
      fs::copy_file(whoami, programs / "whoami");
    } else {
      write_program(programs / "whoami", "#!/bin/sh\necho 'Nivel obligatorio alto S-1-16-12288'\n");
    }
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
    const std::string value = programs.string() + ":" + (path ? path : "");
    ::setenv("PATH", value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  }
  fs::path config() const { return root_.path() / "config"; }

 private:
  bench::TempFolder root_;
};

netcore::Profile profile(int n) {
  netcore::Profile p;
  p.id = netcore::Uuid::new_v4();
  p.name = "Perfil " + std::to_string(n);
  p.adapter = "Wi-Fi";
  p.ipv4 = {netcore::Ipv4Config::Static{*netcore::Ipv4Addr::parse("192.168.1.20"), 24,
                                        netcore::Ipv4Addr::parse("192.168.1.1")}};
  p.dns = {netcore::DnsConfig::Manual{{*netcore::parse_ip_addr("1.1.1.1")}}};
  p.rules.push_back({netcore::AutoRule::WifiSsid{"Red " + std::to_string(n)}});
  return p;
}

void BM_SwitcherApply(benchmark::State& state) {
  Lab lab;
  std::vector<netcore::Profile> profiles;
  for (int i = 0; i < 8; ++i) profiles.push_back(profile(i));
  std::vector<netcore::HistoryEntry> history;
  for (int i = 0; i < 500; ++i) {
    history.push_back(
        {netcore::DateTime::now_utc(), profiles[i % 8].id, profiles[i % 8].name, "Red 1", i % 5 != 0,
         i % 5 != 0 ? std::nullopt : std::optional<std::string>("permiso denegado o elevación cancelada"),
         "tray"});
  }
  if (!netcore::save_profiles(lab.config(), profiles) || !netcore::save_history(lab.config(), history)) {
    state.SkipWithError("cannot write the configuration");
    return;
  }

  desktop::Builder builder;
  builder.with_notifications();
  desktop::HeadlessApp app(builder, desktop::Context{});
  (void)app.start();
  app.manage(std::make_shared<torvane::AppState>(lab.config()));

  std::size_t i = 0;
  for (auto _ : state) {
    auto applied = torvane::switcher_apply(app, profiles[i++ % profiles.size()].id, "tray");
    if (!applied) {
      state.SkipWithError(applied.error().c_str());
      break;
    }
    state.PauseTiming();
    app.pump();
    state.ResumeTiming();
  }
  const auto kept = netcore::load_history(lab.config());
  if (!kept || kept->size() != 500) state.SkipWithError("the history does not hold 500 entries");
}
BENCHMARK(BM_SwitcherApply)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// What starting one program costs here, for comparison: the netsh that exits at
// once (two per apply above) and the whoami of the elevation test (one per apply).
void BM_ProgramStart(benchmark::State& state, const char* program, std::vector<std::string> args) {
  Lab lab;
  for (auto _ : state) {
    if (!netcore::run_command({program, args})) {
      state.SkipWithError("the program failed");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_ProgramStart, netsh, "netsh", {"interface", "ipv4", "set", "address", "Wi-Fi", "dhcp"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ProgramStart, whoami, "whoami", {"/groups"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// One pass of the Wi-Fi watcher as the idle program makes it every 5 s: the netsh
// stand-in beside the program (no wireless interface here: it reads sysfs and
// fails), the SSID lock, the settings file. Counts the CPU of the pass's netsh.
void BM_WatcherPass(benchmark::State& state) {
  Lab lab;
  const auto bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  const std::string value = bin.string() + ":" + (path ? path : "");
  ::setenv("PATH", value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  desktop::HeadlessApp app(desktop::Builder{}, desktop::Context{});
  (void)app.start();
  app.manage(std::make_shared<torvane::AppState>(lab.config()));
  std::optional<std::string> memory;
  rusage before{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  for (auto _ : state) torvane::ssid_watcher_pass(app, memory);
  rusage after{};
  ::getrusage(RUSAGE_CHILDREN, &after);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000;
  };
  const double child_ms = ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
  state.counters["netsh_cpu_ms"] = child_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WatcherPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50)->Repetitions(5);

}  // namespace
