// Running external programs: the one way the system starts another program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "netcore/error.hpp"

namespace netcore {

// One external command. Each entry of `args` reaches the program as exactly one
// argument; no shell takes part.
struct CommandSpec {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const CommandSpec&) const = default;
};

// The one-line display form: program and arguments joined by blanks, an argument
// that is empty or holds a blank between double quotes (nothing escaped). Used by
// the debug log, CommandFailed and the plan preview; never parsed.
std::string command_line_text(const CommandSpec& spec);

// Starts the program (looked for in the running executable's folder, then PATH,
// unless the name holds a folder part), with standard input empty, captures both
// outputs and waits for it without a time limit. Exit code 0 gives the standard
// output, untrimmed; any other end gives CommandFailed; a start that fails gives Io.
Result<std::string> run_command(const CommandSpec& spec);

// Doubles every apostrophe, for a text that will stand inside a PowerShell
// single-quoted string.
std::string ps_quote(std::string_view text);

// A relaunch whose elevation prompt was refused or cancelled becomes PermissionDenied;
// every other error comes back unchanged.
CoreError map_elevation_cancel(CoreError error);

// How run_command reads a child's bytes: UTF-8 with one U+FFFD for each maximal
// ill-formed subsequence.
std::string decode_lossy_utf8(std::string_view bytes);

// Drops characters with the Unicode White_Space property from both ends.
std::string trim_white_space(std::string_view text);

}  // namespace netcore
