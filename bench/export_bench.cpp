// Export and import of 50 profiles, and the export's key derivation (64 MiB, three
// passes, one lane, 16-byte salt), beside the reference argon2 command with the same
// parameters; then the same memory and passes over many lanes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "netcore/detail/export.hpp"
#include "netcore/export.hpp"
#include "netcore/json.hpp"
#include "netcore/storage.hpp"

namespace {

constexpr std::string_view password = "una contraseña de prueba";
constexpr std::string_view salt = "0123456789abcdef";
constexpr std::uint32_t m_kib = 65536, passes = 3, lanes = 1;

std::span<const unsigned char> salt_bytes() {
  return {reinterpret_cast<const unsigned char*>(salt.data()), salt.size()};
}

// A folder with 50 stored profiles and a second one to import into, removed at exit.
struct Folders {
  std::filesystem::path root, config, target, file;

  Folders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-bench-XXXXXX").string();
    root = mkdtemp(pattern.data()) ? pattern : "";
    config = root / "config";
    target = root / "target";
    file = root / "perfiles.torvane";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(target);
    std::string list = "[";
    for (int i = 0; i < 50; ++i) {
      char id[37];
      std::snprintf(id, sizeof id, "%08d-0000-4000-8000-%012d", i, i);
      list +=
          std::string(i ? "," : "") + R"({"id":")" + id + R"(","name":"Perfil )" + std::to_string(i) +
          R"(","color":"#3366ff","adapter":"Wi-Fi","ipv4":{"mode":"static","address":"192.168.1.)" +
          std::to_string(i + 10) +
          R"(","prefix":24,"gateway":"192.168.1.1"},"dns":{"mode":"manual","servers":["1.1.1.1","2606:4700::1111"]},)"
          R"("rules":[{"kind":"wifiSsid","ssid":"Red )" +
          std::to_string(i) + R"("}],"autoApply":false,"hotkey":"Ctrl+Alt+)" + std::to_string(i % 10) +
          R"("})";
    }
    list += "]";
    auto profiles = netcore::json::from_text<std::vector<netcore::Profile>>(list);
    if (!profiles || !netcore::save_profiles(config, *profiles)) std::abort();
  }
  ~Folders() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

void BM_Export50Profiles(benchmark::State& state) {
  for (auto _ : state) {
    auto done = netcore::export_to_file(folders().config, folders().file, password);
    if (!done) state.SkipWithError(done.error().text().c_str());
  }
}
BENCHMARK(BM_Export50Profiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Import50Profiles(benchmark::State& state) {
  if (!netcore::export_to_file(folders().config, folders().file, password))
    state.SkipWithError("export failed");
  for (auto _ : state) {
    auto merged = netcore::import_from_file(folders().target, folders().file, password);
    if (!merged || merged->size() != 50) state.SkipWithError("import failed");
  }
}
BENCHMARK(BM_Import50Profiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeriveKeyExport(benchmark::State& state) {
  for (auto _ : state) {
    auto key = netcore::derive_key(password, salt_bytes(), m_kib, passes, lanes);
    if (!key) state.SkipWithError(key.error().text().c_str());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveKeyExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs differ by much on this machine: the fastest of the repetitions is the figure.
double fastest(const std::vector<double>& runs) { return *std::ranges::min_element(runs); }

// An import file's key derivation at the export's memory and passes, by its lane
// count: lanes must not cost more than the memory and the passes they share. One
// lane and a 16-byte salt take libsodium's path, every other count the reference
// library's (on one lane here too, for comparison: "p:1/library:1").
void BM_DeriveKeyByLanes(benchmark::State& state) {
  const auto p = static_cast<std::uint32_t>(state.range(0));
  const bool library = state.range(1) != 0;
  for (auto _ : state) {
    auto key = library ? netcore::derive_key_keyed(password, salt_bytes(), {}, {}, m_kib, passes, p)
                       : netcore::derive_key(password, salt_bytes(), m_kib, passes, p);
    if (!key) state.SkipWithError(key.error().text().c_str());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveKeyByLanes)
    ->ArgNames({"p", "library"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({64, 0})
    ->Args({4096, 0})
    ->Args({8192, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

// argon2 SALT -id -v 13 -k 65536 -t 3 -p 1 -r, the password on its standard input.
bool run_argon2_command() {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string salt_arg(salt);
  const char* argv[] = {"argon2", salt_arg.c_str(), "-id", "-v", "13", "-k", "65536", "-t", "3", "-p", "1",
                        "-r",     nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "argon2", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  bool ok =
      rc == 0 && write(in[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
  close(in[1]);
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) != pid) return false;
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Argon2Command(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_argon2_command()) state.SkipWithError("the argon2 command failed (Debian package argon2)");
  }
}
BENCHMARK(BM_Argon2Command)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
