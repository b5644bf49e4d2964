// The process entry: chooses between the elevated worker and the application.
#pragma once

#include <string>
#include <vector>

namespace torvane {

// `args` is the whole command line, the program path first. Gives the worker's
// exit code; the application ends the process itself.
int process_main(const std::vector<std::string>& args);

}  // namespace torvane
