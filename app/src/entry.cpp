#include "torvane/entry.hpp"

#include <algorithm>

#include <netcore/worker.hpp>

#ifdef TORVANE_WORKER_ONLY
#include <cstdio>
#else
#include "torvane/application.hpp"
#endif

namespace torvane {

int process_main(const std::vector<std::string>& args) {
  // The elevated worker starts nothing of the application: no logger, no
  // single-instance check, no window. Only the exact word selects it.
  if (std::ranges::find(args, "--apply") != args.end()) return netcore::run_elevated_apply(args);
#ifdef TORVANE_WORKER_ONLY
  std::fputs("torvane: this build has no desktop layer; only the elevated worker (--apply) runs\n", stderr);
  return 1;
#else
  run_application(args);
#endif
}

}  // namespace torvane
