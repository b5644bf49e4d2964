// Start-up time and memory of the window with its page: each iteration starts
// desktop_probe, times it from the start of the process to the page's first
// script, and sums the proportional set size (PSS) of the program and of
// WebKit's web and network processes once the page has settled.
//
// Needs an X display and a session bus; desktop/tests/run-graphical gives both,
// with HOME and the XDG folders in a temporary folder:
//   desktop/tests/run-graphical build/release/bench/desktop_bench
//
// Measured here (Xvfb, software rendering, 8 busy cores), PSS in MiB:
//   trivial page, hidden: app 73 + web 86 + network 27 = 186; shown: 78 + 87 + 27 = 192
//   the stored page, hidden 185, shown 191
//   first script 0.8-1.4 s at load average 7-14, 1.4-3 s at load average 20-30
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
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string probe_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "desktop_probe").string();
}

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

struct Probe {
  pid_t pid = 0;
  int to_child = -1;
  FILE* from_child = nullptr;

  explicit Probe(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> argv = {probe_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    if (posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child = in[1];
    from_child = fdopen(out[0], "r");
  }
  ~Probe() {
    if (to_child >= 0) ::close(to_child);
    if (from_child != nullptr) std::fclose(from_child);
    if (pid > 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  bool wait_for(const std::string& line) {
    char buffer[256];
    while (from_child != nullptr && std::fgets(buffer, sizeof buffer, from_child) != nullptr) {
      if (std::string(buffer) == line + "\n") return true;
    }
    return false;
  }
};

void run_probe(benchmark::State& state, const std::vector<std::string>& args) {
  if (std::getenv("DISPLAY") == nullptr) {  // NOLINT(concurrency-mt-unsafe)
    state.SkipWithError("needs an X display: run under xvfb-run -a dbus-run-session");
    return;
  }
  std::map<std::string, double> memory;
  double first_script_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Probe probe(args);
    if (probe.pid == 0 || !probe.wait_for("first-script")) {
      state.SkipWithError("the probe did not reach its first script");
      return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    first_script_ms += elapsed * 1000;
    if (!probe.wait_for("ready")) {
      state.SkipWithError("the probe did not settle");
      return;
    }
    for (const auto& [kind, mib] : pss_of_tree(probe.pid)) memory[kind] += mib;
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

void BM_TrivialPageHidden(benchmark::State& state) { run_probe(state, {"--page", "trivial"}); }
void BM_TrivialPageShown(benchmark::State& state) { run_probe(state, {"--page", "trivial", "--show"}); }
void BM_RealPageHidden(benchmark::State& state) { run_probe(state, {"--page", "real"}); }
void BM_RealPageShown(benchmark::State& state) { run_probe(state, {"--page", "real", "--show"}); }

BENCHMARK(BM_TrivialPageHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TrivialPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RealPageHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RealPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
