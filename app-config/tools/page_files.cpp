#include "page_files.hpp"

#include <brotli/encode.h>
#include <cairo.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace app_config::build {

namespace {

void append_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += fmt::format("{}0x{:02x},", i % 16 == 0 ? "\n    " : "", bytes[i]);
  }
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\x{:02x}\"\"", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string script_hash_source(std::string_view script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return fmt::format("'sha256-{}'", b64);
}

desktop::Result<PageBuild> read_page_build(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(folder / "index.html", ec)) {
    return desktop::fail(fmt::format("{}: no index.html", folder.string()));
  }
  PageBuild build;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(it->path(), folder).generic_string();
    std::ifstream in(it->path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return desktop::fail(fmt::format("{}: cannot read", it->path().string()));
    PageFile file;
    file.path = "/" + relative;
    file.size = data.size();
    file.brotli.resize(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t packed = file.brotli.size();
    if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &packed,
                               file.brotli.data())) {
      return desktop::fail(fmt::format("{}: cannot compress", it->path().string()));
    }
    file.brotli.resize(packed);
    if (file.path.starts_with("/assets/") && file.path.ends_with(".js"))
      build.hashes.push_back(script_hash_source(data));
    build.files.push_back(std::move(file));
  }
  if (ec) return desktop::fail(fmt::format("{}: {}", folder.string(), ec.message()));
  std::sort(build.files.begin(), build.files.end(),
            [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
  std::sort(build.hashes.begin(), build.hashes.end());
  return build;
}

std::string render_asset_source(const PageBuild& build, std::string_view origin_note) {
  std::string out = fmt::format(
      "// Generated from {} by torvane_assetgen; do not edit.\n"
      "#include \"app_config/app_config.hpp\"\n\n"
      "namespace app_config {{\nnamespace {{\n",
      origin_note);
  for (std::size_t i = 0; i < build.files.size(); ++i) {
    out += fmt::format("\n// {} ({} bytes unpacked)\nconstexpr std::uint8_t kFile{}[] = {{",
                       build.files[i].path, build.files[i].size, i);
    append_bytes(out, build.files[i].brotli);
    out += "\n};\n";
  }
  out += "\nconst desktop::Asset kAssets[] = {\n";
  for (std::size_t i = 0; i < build.files.size(); ++i) {
    out += fmt::format("    {{{}, kFile{}, {}}},\n", cpp_string(build.files[i].path), i, build.files[i].size);
  }
  out += "};\n\nconst std::string_view kGlobalHashes[] = {\n";
  for (const std::string& h : build.hashes) out += fmt::format("    {},\n", cpp_string(h));
  if (build.hashes.empty()) out += "    {},\n";
  out += "};\n\n";
  // Documents hold no inline script or style: their own lists are empty.
  out += "const desktop::PathHashes kPathHashes[] = {\n";
  for (const PageFile& f : build.files) {
    if (f.path.ends_with(".html")) out += fmt::format("    {{{}, {{}}}},\n", cpp_string(f.path));
  }
  out += "};\n\n}  // namespace\n\n";
  out += fmt::format(
      "const desktop::AssetTable& page_assets() {{\n"
      "  static const desktop::AssetTable table{{kAssets, std::span(kGlobalHashes, {}), kPathHashes}};\n"
      "  return table;\n}}\n\n}}  // namespace app_config\n",
      build.hashes.size());
  return out;
}

desktop::Result<std::vector<std::uint8_t>> draw_icon_png(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  // The brand tile: #2563eb with rounded corners (9 of 34, as the page's tile).
  const double r = s * 9.0 / 34.0;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x25 / 255.0, 0x63 / 255.0, 0xeb / 255.0);
  cairo_fill(cr);
  // The glyph: an arrow to the right above an arrow to the left.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, std::max(1.5, s * 0.085));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const double head = s * 0.13;
  auto arrow = [&](double y, bool right) {
    const double from = right ? 0.25 : 0.75;
    const double to = right ? 0.75 : 0.25;
    cairo_move_to(cr, s * from, s * y);
    cairo_line_to(cr, s * to, s * y);
    const double back = right ? -head : head;
    cairo_move_to(cr, s * to + back, s * y - head);
    cairo_line_to(cr, s * to, s * y);
    cairo_line_to(cr, s * to + back, s * y + head);
    cairo_stroke(cr);
  };
  arrow(0.37, true);
  arrow(0.63, false);
  cairo_destroy(cr);
  std::vector<std::uint8_t> png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return desktop::fail(cairo_status_to_string(status));
  return png;
}

std::string render_icon_source(const std::vector<std::pair<int, std::vector<std::uint8_t>>>& icons) {
  std::string out =
      "// Generated by torvane_assetgen; do not edit.\n"
      "#include \"app_config/app_config.hpp\"\n\n"
      "namespace app_config {\nnamespace {\n";
  for (const auto& [size, png] : icons) {
    out += fmt::format("\nconstexpr std::uint8_t kIcon{}[] = {{", size);
    append_bytes(out, png);
    out += "\n};\n";
  }
  out += "\nconst IconPng kIcons[] = {\n";
  for (const auto& [size, png] : icons) out += fmt::format("    {{{}, kIcon{}}},\n", size, size);
  out +=
      "};\n\n}  // namespace\n\nstd::span<const IconPng> icon_pngs() { return kIcons; }\n\n}  // namespace "
      "app_config\n";
  return out;
}

}  // namespace app_config::build
