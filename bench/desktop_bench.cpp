// Start-up time and memory of the window with its page: each iteration starts
// a program, times it from the start of the process to the page's first
// script, and sums the proportional set size (PSS) of the program and of
// WebKit's web and network processes once the page has settled. Two kinds of
// program: desktop_probe (the framework alone, with a trivial page or the
// stored one) and the real torvane, hidden ("--minimized") and shown, whose
// first page command shows in its debug log.
//
// Needs an X display and a session bus; desktop/tests/run-graphical gives both,
// with HOME and the XDG folders in a temporary folder:
//   desktop/tests/run-graphical build/release/bench/desktop_bench
//
// Measured here (Xvfb, software rendering, 8 busy cores), PSS in MiB:
//   trivial page, hidden: app 73 + web 86 + network 27 = 186; shown: 78 + 87 + 27 = 192
//   the stored page, hidden 185, shown 191
//   first script 0.8-1.4 s at load average 7-14, 1.4-3 s at load average 20-30
//   torvane, load average ~30: hidden app 72 + web 98 + network 26 = 196, first
//   page command 2.0 s; shown 76 + 98 + 26 = 200, 4.3 s (the probe with the
//   stored page at the same time: 152, 2.2-2.5 s). At load average ~10: hidden
//   38 + 47 + 14 = 100, 2.9 s; shown 45 + 49 + 15 = 110, 2.3 s (probe 139 and
//   119, 1.7-2.5 s). PSS divides shared library pages among every process that
//   maps them, so it falls when other WebKit programs run beside it: compare
//   figures taken together. The web and network processes are most of it and
//   exist hidden too, since the page is loaded at start; the program adds to the
//   framework's start-up time less than the noise of a busy machine.
// Levers, each measured alone: no compositing (hardware acceleration "never")
// takes the shown web process from 152 to 86; the cache model and
// memory-pressure limits change nothing measurable for this page. The rest is
// mapped library code: libwebkit2gtk (55 over the three processes), Mesa's
// software EGL with libLLVM (40, app and web), JavaScriptCore (16).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace {

std::string probe_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "desktop_probe").string();
}

std::string program_path() { return std::string(TORVANE_BIN_DIR) + "/torvane"; }

long parent_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  long ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

std::string name_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

double pss_mib(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kib = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> kib;
      break;
    }
    in.ignore(1 << 12, '\n');
  }
  return static_cast<double>(kib) / 1024.0;
}

// PSS of the process and of everything that descends from it, by kind.
std::map<std::string, double> pss_of_tree(long root) {
  std::map<long, long> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(name);
    parents[pid] = parent_of(pid);
  }
  std::map<std::string, double> out;
  for (const auto& [pid, ppid] : parents) {
    long p = pid;
    while (p > 1 && p != root) p = parents.count(p) ? parents[p] : -1;
    if (p != root) continue;
    const std::string name = name_of(pid);
    const std::string kind = pid == root                                         ? "app"
                             : name.find("WebKitWebProces") != std::string::npos ? "web"
                             : name.find("WebKitNetworkPr") != std::string::npos ? "network"
                                                                                 : "other";
    out[kind] += pss_mib(pid);
  }
  return out;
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
// script, lets it settle, and reads the PSS of its process tree.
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
    if (probe->pid == 0 || !probe->wait_for(first_script)) {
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
    for (const auto& [kind, mib] : pss_of_tree(probe->pid)) memory[kind] += mib;
  }
  const double n = static_cast<double>(state.iterations());
  double total = 0;
  for (const auto& [kind, mib] : memory) {
    state.counters["pss_" + kind + "_MiB"] = mib / n;
    total += mib / n;
  }
  state.counters["pss_total_MiB"] = total;
  state.counters["first_script_ms"] = first_script_ms / n;
}

void run_probe(benchmark::State& state, const std::vector<std::string>& args) {
  measure(
      state,
      [&] {
        std::vector<std::string> argv = {probe_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Probe>(std::move(argv), STDOUT_FILENO);
      },
      "first-script", [](Probe& probe) { return probe.wait_for("ready"); });
}

// The real program: its first page command shows in its debug log. Each
// iteration ends it before the next starts, or that one would only hand over.
void run_program(benchmark::State& state, const std::vector<std::string>& args) {
  measure(
      state,
      [&] {
        std::vector<std::string> argv = {program_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto probe = std::make_unique<Probe>(std::move(argv), STDERR_FILENO,
                                             std::vector<std::string>{"TORVANE_LOG=off,torvane=debug"});
        probe->terminate = true;
        return probe;
      },
      "] page: ",
      [](Probe&) {
        // Let the page and the window settle before the memory is read.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return true;
      });
}

void BM_TrivialPageHidden(benchmark::State& state) { run_probe(state, {"--page", "trivial"}); }
void BM_TrivialPageShown(benchmark::State& state) { run_probe(state, {"--page", "trivial", "--show"}); }
void BM_RealPageHidden(benchmark::State& state) { run_probe(state, {"--page", "real"}); }
void BM_RealPageShown(benchmark::State& state) { run_probe(state, {"--page", "real", "--show"}); }

BENCHMARK(BM_TrivialPageHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TrivialPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RealPageHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RealPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The program itself, started hidden in the tray and with its window shown.
void BM_ProgramHidden(benchmark::State& state) { run_program(state, {"--minimized"}); }
void BM_ProgramShown(benchmark::State& state) { run_program(state, {}); }

BENCHMARK(BM_ProgramHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProgramShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
