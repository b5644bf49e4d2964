// Start-up time and memory of the window with its page, on desktop_probe (the
// framework alone, with a trivial page or the stored one): each iteration starts
// the probe, times it from the start of the process to the page's first script
// (shown only: a hidden window has no page), and sums the proportional set size
// (PSS) of the program and of WebKit's web and network processes once it has
// settled. The real program is measured by program_bench.
//
// Needs an X display and a session bus; test-support/run-graphical gives both,
// with HOME and the XDG folders in a temporary folder:
//   test-support/run-graphical build/release/bench/desktop_bench
//
// Measured here (Xvfb, software rendering, 8 busy cores), PSS in MiB, while the
// page was still loaded at start:
//   trivial page, hidden: app 73 + web 86 + network 27 = 186; shown: 78 + 87 + 27 = 192
//   the stored page, hidden 185, shown 191
//   first script 0.8-1.4 s at load average 7-14, 1.4-3 s at load average 20-30
// PSS divides shared library pages among every process that maps them, so it
// falls when other WebKit programs run beside it: compare figures taken together.
// Levers, each measured alone: no compositing (hardware acceleration "never")
// takes the shown web process from 152 to 86; the cache model and
// memory-pressure limits change nothing measurable for this page. The rest is
// mapped library code: libwebkit2gtk (55 over the three processes), Mesa's
// software EGL with libLLVM (40, app and web), JavaScriptCore (16). Since the
// window makes its page when first shown and GDK loads no GL, a hidden probe is
// the app alone (see program_bench for the figures).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process_tree.hpp"

extern char** environ;

namespace {

std::string probe_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "desktop_probe").string();
}

// A program under measurement: its input is a pipe that the benchmark holds
// (closing it ends desktop_probe) and one of its outputs is read line by line.
struct Probe {
  pid_t pid = 0;
  int to_child = -1;
  FILE* from_child = nullptr;

  Probe(std::vector<std::string> argv, int read_fd, const std::vector<std::string>& extra_env = {}) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], read_fd);
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::vector<std::string> env(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child = in[1];
    from_child = fdopen(out[0], "r");
  }
  ~Probe() {
    if (to_child >= 0) ::close(to_child);
    if (pid > 0 && terminate) ::kill(pid, SIGTERM);
    if (from_child != nullptr) std::fclose(from_child);
    if (pid > 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Reads lines until one holds `text`.
  bool wait_for(const std::string& text) {
    char buffer[1024];
    while (from_child != nullptr && std::fgets(buffer, sizeof buffer, from_child) != nullptr) {
      if (std::string_view(buffer).find(text) != std::string_view::npos) return true;
    }
    return false;
  }

  bool terminate = false;  // ended by SIGTERM rather than by closing its input
};

// Each iteration starts a process, times it from its start to the page's first
// script (unless `first_script` is empty: then there is no page to wait for),
// lets it settle, and reads the PSS of its process tree.
void measure(benchmark::State& state, const std::function<std::unique_ptr<Probe>()>& start,
             const std::string& first_script, const std::function<bool(Probe&)>& settle) {
  if (std::getenv("DISPLAY") == nullptr) {  // NOLINT(concurrency-mt-unsafe)
    state.SkipWithError("needs an X display: run under xvfb-run -a dbus-run-session");
    return;
  }
  std::map<std::string, double> memory;
  double first_script_ms = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto probe = start();
    if (probe->pid == 0 || (!first_script.empty() && !probe->wait_for(first_script))) {
      state.SkipWithError("the program did not reach its first script");
      return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetIterationTime(elapsed);
    first_script_ms += elapsed * 1000;
    if (!settle(*probe)) {
      state.SkipWithError("the program did not settle");
      return;
    }
    for (const auto& [kind, m] : bench::memory_of_tree(probe->pid)) memory[kind] += m.pss_mib;
  }
  const double n = static_cast<double>(state.iterations());
  double total = 0;
  for (const auto& [kind, mib] : memory) {
    state.counters["pss_" + kind + "_MiB"] = mib / n;
    total += mib / n;
  }
  state.counters["pss_total_MiB"] = total;
  if (!first_script.empty()) state.counters["first_script_ms"] = first_script_ms / n;
}

void run_probe(benchmark::State& state, const std::vector<std::string>& args) {
  const bool shown = std::find(args.begin(), args.end(), "--show") != args.end();
  measure(
      state,
      [&] {
        std::vector<std::string> argv = {probe_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Probe>(std::move(argv), STDOUT_FILENO);
      },
      shown ? "first-script" : "", [](Probe& probe) { return probe.wait_for("ready"); });
}

void BM_TrivialPageHidden(benchmark::State& state) { run_probe(state, {"--page", "trivial"}); }
void BM_TrivialPageShown(benchmark::State& state) { run_probe(state, {"--page", "trivial", "--show"}); }
void BM_RealPageHidden(benchmark::State& state) { run_probe(state, {"--page", "real"}); }
void BM_RealPageShown(benchmark::State& state) { run_probe(state, {"--page", "real", "--show"}); }

BENCHMARK(BM_TrivialPageHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TrivialPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RealPageHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RealPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
