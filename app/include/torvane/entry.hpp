// The process entry: chooses between the elevated worker and the application.
#pragma once

#include <string>
#include <vector>

namespace torvane {

int process_main(const std::vector<std::string>& args);

}  // namespace torvane
