// The export's key derivation (64 MiB, three passes, one lane, 16-byte salt) through
// each library, beside the reference argon2 command with the same parameters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include "netcore/export.hpp"

namespace {

constexpr std::string_view password = "una contraseña de prueba";
constexpr std::string_view salt = "0123456789abcdef";
constexpr std::uint32_t m_kib = 65536, passes = 3, lanes = 1;

std::span<const unsigned char> salt_bytes() {
  return {reinterpret_cast<const unsigned char*>(salt.data()), salt.size()};
}

void BM_DeriveKeyExport(benchmark::State& state) {
  for (auto _ : state) {
    auto key = netcore::derive_key(password, salt_bytes(), m_kib, passes, lanes);
    if (!key) state.SkipWithError(key.error().text().c_str());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveKeyExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeriveKeyReferenceLibrary(benchmark::State& state) {
  for (auto _ : state) {
    auto key = netcore::derive_key_keyed(password, salt_bytes(), {}, {}, m_kib, passes, lanes);
    if (!key) state.SkipWithError(key.error().text().c_str());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveKeyReferenceLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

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
