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

Result<ChildResult> run_child(const CommandSpec& spec);

}  // namespace netcore::platform
