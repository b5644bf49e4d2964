// powershell.exe: only the switcher's elevated relaunch, "Start-Process ... -Verb
// RunAs -Wait; exit $p.ExitCode", of the torvane beside us. The target runs directly when we are root, else
// through pkexec, whose exit code 126 says the authentication was dismissed.
// Exits with the target's exit code. No message may hold the words that the
// switcher reads as a dismissed prompt.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "process.hpp"
#include "relaunch_script.hpp"
#include "text.hpp"

using namespace standins;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto relaunch = parse_relaunch(args);
  if (!relaunch) return fail(relaunch.error());

  auto target = relaunch_program(*relaunch, own_dir());
  if (!target) return fail(target.error());

  std::string program = *target;
  std::vector<std::string> program_args = relaunch->arguments;
  if (::geteuid() != 0) {
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): single-threaded
    const auto pkexec = find_program("pkexec", path != nullptr ? path : "/usr/bin:/bin");
    if (!pkexec) return fail("No se puede elevar: no se encontró pkexec.");
    program_args.insert(program_args.begin(), program);
    program = *pkexec;
  }
  // pkexec's own messages (no polkit, no agent) reach our error output unchanged.
  auto finished = run(program, program_args, Stdio::inherit);
  if (!finished) return fail("No se pudo iniciar el programa: " + errno_text(finished.error()));
  return finished->code;
}
