// The platform's part of running a program: find it, start it, collect both
// outputs and wait for its end. The rest of run_command is the same everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "netcore/error.hpp"
#include "netcore/exec.hpp"

namespace netcore::platform {

struct ChildResult {
  // None when the child ended without an exit code (killed by a signal).
  std::optional<std::int32_t> code;
  std::string out;  // raw bytes
  std::string err;  // raw bytes
};

// `kept_open`, when not -1, is a descriptor that the child gets as its descriptor 3
// and passes on to what it starts, so that what it holds (a lock) outlives us.
Result<ChildResult> run_child(const CommandSpec& spec, int kept_open = -1);

}  // namespace netcore::platform

namespace netcore {

// run_command, the child holding `kept_open` as run_child says.
Result<std::string> run_command_keeping(const CommandSpec& spec, int kept_open);

}  // namespace netcore
