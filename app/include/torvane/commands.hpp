// The page's commands: the dispatcher that the framework calls for every page call.
#pragma once

#include <desktop/app.hpp>

namespace torvane {

// Answers the call (now or from the pool) and gives true for the 15 command
// names; false for any other name, which the framework then rejects.
bool invoke_handler(desktop::App& app, desktop::Invocation call);

}  // namespace torvane
