// The real program as a user lives with it, measured from outside:
//   BM_HiddenInTray   started with the system ("--minimized") and never shown:
//                     memory of all its processes, WebKit processes running,
//                     CPU while idle;
//   BM_FirstShow      after such a start, a second launch shows the window:
//                     time from that launch to the page's first call, and the
//                     memory once shown;
//   BM_ShownStart     a start that shows the window: time to the page's first call.
// The page's first call is the framework's debug line for it. Each run ends the
// program before the next starts (or the next one would only hand over).
//
// Needs an X display and a session bus; test-support/run-graphical gives both,
// with HOME and the XDG folders in a temporary folder:
//   test-support/run-graphical build/release/bench/program_bench
// Timings depend on the machine's load: the counter load1 is the load average
// during each run; read the medians. cpu_to_first_script_ms is the CPU time the
// program's processes spent on the way, which the load changes less.
//
// Measured here (release build, Xvfb, software rendering, 8 cores shared with
// other builds), medians; PSS in MiB, private pages and RSS beside it:
//   page made at start (before): hidden app 48 + web 60 + network 18 = 126 PSS,
//     69 private, 1.4 % of a core idle (the hidden page and WebKit's threads);
//     first page command 2.0 s hidden, 4.3 s shown at load 30 (with the same
//     stored page, 343-380 ms on an idle machine).
//   page made when first shown, GDK without GL: hidden app alone 20-32 PSS,
//     15-24 private, 61 RSS (so at most 61 PSS on any machine), no WebKit
//     process; idle (bench/idle_cpu.py, 60 s, load 30) 0.32 %: the watcher
//     0.12 % and its netsh 0.20 %, WebKit nothing (it took 0.4-0.6 % before). First show by a
//     second launch: 2.7 s at load 9, 2.5-4.2 s at load 25-33, 2.7 s of CPU on the
//     way; shown start 1.1 s at load 7, 2.9 s at load 12, 2.6-4.5 s at load 25-30;
//     shown afterwards 188 PSS, 116 private (app 71, web 94, network 22).
//   levers, hidden: GL left to GDK adds 18 PSS / 10 private (Mesa's swrast with
//     libLLVM); a web context made at start adds 25 PSS / 12 private and
//     WebKit's memory-pressure thread; there is one web view, so one web process
//     and nothing to share. On the way to the first script a third of the CPU is
//     the dynamic linker relocating libwebkit2gtk in each of the three processes,
//     and a sixth page faults: start-up of WebKit's processes, not the page.
//   the same on the machine at rest (load 0.1-0.3): hidden 55.6 PSS, 52.7
//     private (39.8 of it clean library pages that nothing else maps; dirty 14),
//     61 RSS, idle 0.05 %; first show by a second launch 695 ms (790 ms of CPU on
//     the way); shown start 706 ms (900 ms of CPU); shown 207 PSS (app 78, web
//     101, network 28). PSS is higher at rest than under load: there no other
//     process shares the libraries' pages. Shown, Mesa's software GL driver maps
//     libLLVM in the app (20 PSS) and in the web process (20 PSS); the web
//     process aborts without an EGL display, and WEBKIT_DISABLE_DMABUF_RENDERER
//     does not keep the app from loading it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "process_tree.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kFirstCall = "made its first call";

// The built program, or another build of it to compare with (TORVANE_BENCH_PROGRAM).
std::string program() {
  const char* other = std::getenv("TORVANE_BENCH_PROGRAM");  // NOLINT(concurrency-mt-unsafe)
  return other != nullptr ? other : std::string(TORVANE_BIN_DIR) + "/torvane";
}

// One run of the program, its standard error read line by line; ended by SIGTERM.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argv = {program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::vector<std::string> env = {"TORVANE_LOG=torvane=debug", "TORVANE_LOG_STYLE=never"};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view var = *e;
      if (!var.starts_with("TORVANE_LOG")) env.emplace_back(var);
    }
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), cenv.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }

  // Reads its output until a line holds `text`, or the time is up.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
        const bool found = buffer_.substr(0, end).find(text) != std::string::npos;
        buffer_.erase(0, end + 1);
        if (found) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(err_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads and drops what it wrote so far, so that it never blocks on a full pipe.
  void drain() {
    pollfd p{err_, POLLIN, 0};
    char chunk[4096];
    while (::poll(&p, 1, 0) > 0 && ::read(err_, chunk, sizeof chunk) > 0) {
    }
  }

 private:
  pid_t pid_ = 0;
  int err_ = -1;
  std::string buffer_;
};

// A second launch: it hands over to the running program and ends.
bool launch_again() {
  std::vector<std::string> argv = {program()};
  std::vector<char*> cargs = {argv[0].data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, cargs[0], nullptr, nullptr, cargs.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Long enough for start-up to end and the first page to settle.
void settle(Program& program, std::chrono::seconds time = 4s) {
  std::this_thread::sleep_for(time);
  program.drain();
}

void count_memory(benchmark::State& state, long root, const std::string& prefix) {
  bench::Memory total;
  for (const auto& [kind, m] : bench::memory_of_tree(root)) {
    state.counters[prefix + "pss_" + kind + "_MiB"] += m.pss_mib;
    state.counters[prefix + "processes_" + kind] += m.processes;
    total.pss_mib += m.pss_mib;
    total.private_mib += m.private_mib;
    total.rss_mib += m.rss_mib;
  }
  // PSS shares library pages among the processes that map them, also other
  // programs': on a busy machine it reads low. Private pages are its floor;
  // for one process, RSS is its ceiling.
  state.counters[prefix + "pss_total_MiB"] += total.pss_mib;
  state.counters[prefix + "private_total_MiB"] += total.private_mib;
  state.counters[prefix + "rss_total_MiB"] += total.rss_mib;
}

// Waits for the page's first call and counts the time since `since`, and the
// CPU time that the program's processes used since `cpu_before` seconds: the
// work on the way, which the load of the machine does not change much.
bool time_first_call(benchmark::State& state, Program& torvane, Clock::time_point since, double cpu_before) {
  if (!torvane.wait_for(kFirstCall, 30s)) {
    state.SkipWithError("the page made no call");
    return false;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - since).count();
  state.SetIterationTime(elapsed);
  state.counters["first_script_ms"] += elapsed * 1000;
  state.counters["cpu_to_first_script_ms"] += (bench::cpu_seconds_of_tree(torvane.pid()) - cpu_before) * 1000;
  state.counters["load1"] += bench::load_average();
  return true;
}

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;  // NOLINT(concurrency-mt-unsafe)
  state.SkipWithError("needs an X display: run under test-support/run-graphical");
  return false;
}

void BM_HiddenInTray(benchmark::State& state) {
  if (!have_display(state)) return;
  for (auto _ : state) {
    Program torvane({"--minimized"});
    settle(torvane);
    state.counters["load1"] += bench::load_average();
    count_memory(state, torvane.pid(), "");
    // Idle: what the program and its children use over twenty seconds.
    const double before = bench::cpu_seconds_of_tree(torvane.pid());
    std::this_thread::sleep_for(20s);
    const double used = bench::cpu_seconds_of_tree(torvane.pid()) - before;
    state.counters["idle_cpu_percent"] += used / 20.0 * 100.0;
    state.SetIterationTime(used);
  }
  for (auto& [name, counter] : state.counters) counter.flags = benchmark::Counter::kAvgIterations;
}

void BM_FirstShow(benchmark::State& state) {
  if (!have_display(state)) return;
  for (auto _ : state) {
    Program torvane({"--minimized"});
    settle(torvane);
    const double cpu_hidden = bench::cpu_seconds_of_tree(torvane.pid());
    const auto asked = Clock::now();
    if (!launch_again()) {
      state.SkipWithError("the second launch did not hand over");
      return;
    }
    if (!time_first_call(state, torvane, asked, cpu_hidden)) return;
    settle(torvane);
    count_memory(state, torvane.pid(), "shown_");
  }
  for (auto& [name, counter] : state.counters) counter.flags = benchmark::Counter::kAvgIterations;
}

void BM_ShownStart(benchmark::State& state) {
  if (!have_display(state)) return;
  for (auto _ : state) {
    const auto started = Clock::now();
    Program torvane({});
    if (!time_first_call(state, torvane, started, 0)) return;
    settle(torvane, 1s);
  }
  for (auto& [name, counter] : state.counters) counter.flags = benchmark::Counter::kAvgIterations;
}

// One run per repetition: the aggregates give the median over the runs.
BENCHMARK(BM_HiddenInTray)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FirstShow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);
BENCHMARK(BM_ShownStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);

}  // namespace
