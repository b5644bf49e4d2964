// The build step that stores the page build's files in the program: each file
// Brotli-compressed (quality 11) under its web path, the SHA-256 of each page
// script as a policy hash source, rendered as C++ source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/context.hpp"

namespace app_config::build {

struct PageFile {
  std::string path;  // web path, "/" and the path inside the folder
  std::vector<std::uint8_t> brotli;
  std::size_t size = 0;
};

struct PageBuild {
  std::vector<PageFile> files;      // sorted by path
  std::vector<std::string> hashes;  // "'sha256-…'" of each script under /assets/
};

// The hash source of a script: 'sha256-' and the digest in standard Base64.
std::string script_hash_source(std::string_view script);

// Reads every file under `folder` (the page build: index.html and assets/).
desktop::Result<PageBuild> read_page_build(const std::filesystem::path& folder);

// The C++ source that defines app_config::page_assets().
std::string render_asset_source(const PageBuild& build, std::string_view origin_note);

// The application icon at `size` pixels: the product glyph (two opposed
// arrows) in white on the brand colour, as PNG bytes.
desktop::Result<std::vector<std::uint8_t>> draw_icon_png(int size);

// The C++ source that defines app_config::icon_pngs().
std::string render_icon_source(const std::vector<std::pair<int, std::vector<std::uint8_t>>>& icons);

}  // namespace app_config::build
