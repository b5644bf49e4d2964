// torvane_assetgen page FOLDER OUT.cpp   the page files as the asset table
// torvane_assetgen icons OUT.cpp         the application icon as PNG images
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "page_files.hpp"

namespace {

int write(const std::string& path, const std::string& text) {
  // Rewritten only when it changes, so that the program is not rebuilt for nothing.
  std::ifstream old(path, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (old.is_open() && before == text) return 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    std::fprintf(stderr, "torvane_assetgen: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "page" && argc == 4) {
    auto build = app_config::build::read_page_build(argv[2]);
    if (!build) {
      std::fprintf(stderr, "torvane_assetgen: %s\n", build.error().text().c_str());
      return 1;
    }
    return write(argv[3], app_config::build::render_asset_source(
                              *build, std::filesystem::path(argv[2]).filename().string()));
  }
  if (mode == "icons" && argc == 3) {
    std::vector<std::pair<int, std::vector<std::uint8_t>>> icons;
    for (int size : {16, 24, 32, 48, 64, 256}) {
      auto png = app_config::build::draw_icon_png(size);
      if (!png) {
        std::fprintf(stderr, "torvane_assetgen: icon %d: %s\n", size, png.error().text().c_str());
        return 1;
      }
      icons.emplace_back(size, std::move(*png));
    }
    return write(argv[2], app_config::build::render_icon_source(icons));
  }
  std::fprintf(stderr, "usage: torvane_assetgen page FOLDER OUT.cpp | icons OUT.cpp\n");
  return 2;
}
