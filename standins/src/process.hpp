// Starting other programs from the stand-ins: never through a shell, each argument
// one argv entry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standins {

// Where the stand-ins look for the system programs they run as root (ip, udhcpc,
// iw, resolvectl): fixed folders, so a PATH handed down to root cannot redirect them.
inline constexpr std::string_view kSystemDirs = "/usr/sbin:/usr/bin:/sbin:/bin";

enum class Stdio : std::uint8_t {
  capture,  // standard input empty, both outputs collected
  inherit,  // all three shared with us
  detach,   // all three on /dev/null, no other descriptor, a session of its own
};

struct Finished {
  int code = 0;  // the exit code, or 128 plus the signal that ended it
  std::string out;
  std::string err;
};

// The first folder of `dirs` (colon separated) holding an executable file `name`.
std::optional<std::string> find_program(std::string_view name, std::string_view dirs);

// The folder of the running executable, empty when /proc cannot tell.
std::string own_dir();

// Runs `path` with `args` (argv[0] is `path`) and waits for it. The error is the
// errno value when it cannot be started. `env` replaces the environment when given.
std::expected<Finished, int> run(const std::string& path, const std::vector<std::string>& args,
                                 Stdio stdio = Stdio::capture, const std::vector<std::string>* env = nullptr);

// Starts `path` with stdio on /dev/null in a session of its own and returns its pid
// without waiting (for servers the tests keep running); the error is an errno value.
std::expected<int, int> start(const std::string& path, const std::vector<std::string>& args,
                              const std::string& output_file = "/dev/null");

// Waits for a child started by `start`; same code convention as `run`.
int wait_for(int pid);

// The text of an errno value.
std::string errno_text(int error);

// Runs the system program `name` (looked up in kSystemDirs only) and waits for it.
// When it cannot be found or started, the error is `failure`, a colon and why.
std::expected<Finished, std::string> run_system(std::string_view name, const std::vector<std::string>& args,
                                                std::string_view failure,
                                                const std::vector<std::string>* env = nullptr);

// The program's error output, trimmed (its standard output when that is empty).
std::string failure_detail(const Finished& finished);

// run_system's standard output; an exit code other than 0 is an error too, with
// the program's own message after `failure`.
std::expected<std::string, std::string> system_output(std::string_view name,
                                                      const std::vector<std::string>& args,
                                                      std::string_view failure,
                                                      const std::vector<std::string>* env = nullptr);

// Whether such a command succeeded, its output dropped.
inline std::expected<void, std::string> without_output(std::expected<std::string, std::string> output) {
  if (!output) return std::unexpected(std::move(output.error()));
  return {};
}

}  // namespace standins
