// Prints the adapter listing of the network namespace it runs in as compact JSON.
#include <cstdio>

#include "netcore/adapters.hpp"
#include "netcore/json.hpp"

int main() {
  auto text = netcore::json::to_text(netcore::collect_adapters());
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", text->c_str());
  return 0;
}
