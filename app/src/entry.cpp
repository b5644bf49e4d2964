#include "torvane/entry.hpp"

#include <cstdio>

namespace torvane {

int process_main(const std::vector<std::string>& /*args*/) {
  std::fputs("torvane: la ventana principal aún no está disponible en esta versión\n", stderr);
  return 1;
}

}  // namespace torvane
