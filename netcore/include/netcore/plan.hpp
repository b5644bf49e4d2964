// Validation of an apply request and the netsh plan that gives one adapter its
// IPv4 and DNS configuration.
#pragma once

#include <string_view>
#include <vector>

#include "netcore/error.hpp"
#include "netcore/exec.hpp"
#include "netcore/model.hpp"

namespace netcore {

// Checks the request; the first problem found is Invalid with a Spanish text.
Result<void> validate_request(const ApplyRequest& request);

// Validates, then gives the IPv4 step followed by the DNS steps (two to five
// netsh commands). Fails only with validate_request's error.
Result<std::vector<CommandSpec>> build_plan(const ApplyRequest& request);

// Builds the plan and runs its steps in order, stopping at the first failure,
// whose error is returned. Steps that succeeded before it are not undone.
Result<void> apply_request(const ApplyRequest& request);

// A netsh command with exactly these six arguments.
CommandSpec netsh_command(std::string_view a1, std::string_view a2, std::string_view a3, std::string_view a4,
                          std::string_view a5, std::string_view a6);

}  // namespace netcore
