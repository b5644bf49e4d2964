// The whole adapter listing (netlink dumps, ARP, resolver file, mapping and sort)
// in whatever network namespace the benchmark runs in; bench/adapters_netns.sh
// runs it in namespaces with 2 and with 200 veth links.
#include <benchmark/benchmark.h>

#include "netcore/adapters.hpp"

namespace {

void BM_CollectAdapters(benchmark::State& state) {
  std::size_t count = 0;
  for (auto _ : state) {
    auto list = netcore::collect_adapters();
    count = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["adapters"] = static_cast<double>(count);
}
BENCHMARK(BM_CollectAdapters)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
