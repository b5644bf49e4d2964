#include "torvane/entry.hpp"

#include <algorithm>
#include <cstdio>
#include <netcore/worker.hpp>

namespace torvane {

int process_main(const std::vector<std::string>& args) {
  // The elevated worker starts nothing of the application, not even the logger.
  if (std::ranges::find(args, "--apply") != args.end()) return netcore::run_elevated_apply(args);
  std::fputs("torvane: la ventana principal aún no está disponible en esta versión\n", stderr);
  return 1;
}

}  // namespace torvane
