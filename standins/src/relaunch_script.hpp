// The one PowerShell command line the stand-in accepts: the switcher's elevated
// relaunch. The script is matched against its fixed form and its single-quoted
// values are read; nothing in it is ever evaluated.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace standins {

struct Relaunch {
  std::string file_path;               // absolute
  std::vector<std::string> arguments;  // exactly four
};

// `args` are powershell.exe's arguments (without the program name).
std::expected<Relaunch, std::string> parse_relaunch(std::span<const std::string> args);

// What the relaunch may start: only the `torvane` executable in `own_dir` (the
// stand-in's folder), named by a path to that very file, with "--apply" first and
// "--result" third. Gives the path to run, which is never one taken from the script.
// No refusal quotes the script, so none can read as a dismissed prompt.
std::expected<std::string, std::string> relaunch_program(const Relaunch& relaunch, const std::string& own_dir);

}  // namespace standins
