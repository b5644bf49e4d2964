#include "app_config/app_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "page_files.hpp"
#include "test_support/scratch.hpp"

namespace app_config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(IdentityTest, NamesAndParsedVersion) {
  const desktop::PackageInfo info = package_info();
  EXPECT_EQ(info.name, "Torvane");
  EXPECT_EQ(info.version, (desktop::Version{1, 0, 0, "", ""}));
  EXPECT_EQ(info.description, "Cambio rápido de perfiles de red desde la bandeja del sistema");
  EXPECT_EQ(info.package_name, "torvane");
  EXPECT_EQ(app_config().identifier, "com.dravelion.torvane");
}

TEST(WindowConfigTest, OneHiddenCentredWindowWithItsSizes) {
  const desktop::AppConfig config = app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const desktop::WindowConfig& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Torvane");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 980);
  EXPECT_EQ(w.height, 640);
  EXPECT_EQ(w.min_width, 760);
  EXPECT_EQ(w.min_height, 480);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.create);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.decorations);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_FALSE(w.skip_taskbar);
}

TEST(PolicyTest, FourDirectivesInOrder) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: "
            "torvane://localhost");
  EXPECT_EQ(app_config().csp, content_security_policy());
}

TEST(PermissionsTest, TheDefaultCoreSetAndTheTwoDialogsForMainOnly) {
  const desktop::Permissions p = resolved_permissions();
  EXPECT_EQ(p.allowed.size(), 94u);
  EXPECT_TRUE(p.denied.empty());
  for (const auto& entry : p.allowed) EXPECT_THAT(entry.windows, ElementsAre("main")) << entry.command;
  std::vector<std::string> names;
  for (const auto& entry : p.allowed) names.push_back(entry.command);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a command is listed twice";

  const std::pair<const char*, bool> cases[] = {
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|inner_size", true},
      {"plugin:app|version", true},
      {"plugin:dialog|message", false},
      {"plugin:window|set_size", false},
      {"plugin:window|close", false},
      {"plugin:window|show", false},
      {"plugin:window|hide", false},
      {"plugin:window|set_position", false},
      {"plugin:notification|notify", false},
      {"plugin:autostart|enable", false},
      {"plugin:global-shortcut|register", false},
  };
  for (const auto& [command, allowed] : cases) {
    EXPECT_EQ(p.allows(command, "main"), allowed) << command;
    EXPECT_FALSE(p.allows(command, "other")) << command;
  }
}

TEST(IconTest, SizeRule) {
  const std::pair<IconSize, IconSize> cases[] = {
      {{0, 0}, {32, 32}},   {{-1, 48}, {32, 48}}, {{64, 0}, {64, 32}},
      {{24, 24}, {24, 24}}, {{-5, -7}, {32, 32}},
  };
  for (const auto& [asked, expected] : cases) {
    const IconSize got = effective_icon_size(asked);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
  }
  const IconSize system = effective_icon_size(system_icon_size());
  EXPECT_EQ(system.width, 32);
  EXPECT_EQ(system.height, 32);
}

TEST(IconTest, CompiledImagesDecodeToTheBrandTile) {
  std::vector<int> sizes;
  for (const IconPng& icon : icon_pngs()) sizes.push_back(icon.size);
  EXPECT_THAT(sizes, ElementsAre(16, 24, 32, 48, 64, 256));
  for (const IconPng& icon : icon_pngs()) {
    auto image = decode_icon(icon_pngs(), {icon.size, icon.size});
    ASSERT_TRUE(image) << icon.size << ": " << image.error().text();
    ASSERT_EQ(image->width, static_cast<std::uint32_t>(icon.size));
    ASSERT_EQ(image->rgba.size(), static_cast<std::size_t>(icon.size) * icon.size * 4);
    // Beside the middle of the left edge: the brand colour, opaque.
    const std::size_t at = (static_cast<std::size_t>(icon.size / 2) * icon.size + icon.size / 10) * 4;
    EXPECT_THAT(std::vector<int>(image->rgba.begin() + at, image->rgba.begin() + at + 4),
                ElementsAre(0x25, 0x63, 0xeb, 255))
        << icon.size;
    // The corner lies outside the rounded tile.
    EXPECT_EQ(image->rgba[3], 0) << icon.size;
  }
  // A size with no image of its own is scaled from a larger one.
  auto scaled = decode_icon(icon_pngs(), {40, 40});
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->width, 40u);
  EXPECT_EQ(scaled->height, 40u);
}

TEST(IconTest, ADamagedIconIsLoggedAndLeavesNoIcon) {
  std::ostringstream log;
  auto logger =
      std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  logger->set_pattern("%l %v");
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);
  static const std::uint8_t kDamaged[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3};
  const IconPng icons[] = {{32, kDamaged}};
  EXPECT_FALSE(load_default_window_icon(icons));
  EXPECT_FALSE(load_default_window_icon({}));
  spdlog::set_default_logger(previous);
  EXPECT_THAT(log.str(), HasSubstr("warning failed to load the default window icon from the application icon "
                                   "resource: "));
  EXPECT_THAT(log.str(), HasSubstr("resource: the application has no icon images"));
}

TEST(ContextTest, BuildHoldsEverythingAndTheTable) {
  const desktop::Context context = build_app_context(page_assets());
  EXPECT_EQ(context.config.identifier, "com.dravelion.torvane");
  EXPECT_EQ(context.package_info.name, "Torvane");
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  EXPECT_EQ(context.permissions.allowed.size(), 94u);
  EXPECT_EQ(context.assets.assets.data(), page_assets().assets.data());
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageAssetsTest, TheCompiledTableMatchesThePageBuild) {
  const desktop::AssetTable& table = page_assets();
  const std::filesystem::path dir = PAGE_DIR;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + std::filesystem::relative(entry.path(), dir).generic_string();
    const desktop::Asset* asset = table.find(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(desktop::decompress(*asset).value(), read(entry.path())) << path;
  }
  EXPECT_EQ(table.assets.size(), files);
  // index.html names the one script and the one style sheet of the table.
  const std::string html = desktop::decompress(*table.find("/index.html")).value();
  std::vector<std::string> scripts;
  for (const desktop::Asset& a : table.assets) {
    const std::string_view p = a.path;
    if (p.starts_with("/assets/index-") && (p.ends_with(".js") || p.ends_with(".css"))) {
      EXPECT_THAT(html, HasSubstr(std::string(p))) << p;
    }
    if (p.ends_with(".js")) scripts.push_back(build::script_hash_source(desktop::decompress(a).value()));
  }
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(table.global_hashes.size(), 1u);
  EXPECT_EQ(table.global_hashes[0], scripts[0]);
  EXPECT_EQ(table.hashes_for("/index.html"), std::vector<std::string>{scripts[0]});
}

TEST(PageBuildTest, ScriptHashIsSha256InStandardBase64) {
  ASSERT_GE(sodium_init(), 0);
  // FIPS 180-2 vectors.
  EXPECT_EQ(build::script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(build::script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(build::script_hash_source("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "'sha256-JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE='");
}

TEST(PageBuildTest, ReadsAViteOutputFolder) {
  ASSERT_GE(sodium_init(), 0);
  test_support::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "assets");
  const std::string html =
      "<!doctype html><script type=\"module\" crossorigin src=\"/assets/index-DUuut8yC.js\"></script>"
      "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-5n8bc1uB.css\">";
  const std::string js = "console.log('ñ');\n" + std::string(3000, ';');
  std::ofstream(dir.path() / "index.html") << html;
  std::ofstream(dir.path() / "assets/index-DUuut8yC.js") << js;
  std::ofstream(dir.path() / "assets/index-5n8bc1uB.css") << "body{}";

  auto build = build::read_page_build(dir.path());
  ASSERT_TRUE(build) << build.error().text();
  std::vector<std::string> paths;
  for (const auto& f : build->files) paths.push_back(f.path);
  EXPECT_THAT(paths, ElementsAre("/assets/index-5n8bc1uB.css", "/assets/index-DUuut8yC.js", "/index.html"));
  EXPECT_THAT(build->hashes, ElementsAre(build::script_hash_source(js)));
  const auto& script = build->files[1];
  EXPECT_EQ(script.size, js.size());
  EXPECT_LT(script.brotli.size(), js.size() / 10);
  EXPECT_EQ(desktop::decompress({script.path, script.brotli, script.size}).value(), js);

  const std::string source = build::render_asset_source(*build, "dist");
  EXPECT_THAT(source, HasSubstr("// Generated from dist by torvane_assetgen; do not edit."));
  EXPECT_THAT(source,
              HasSubstr("{\"/assets/index-DUuut8yC.js\", kFile1, " + std::to_string(js.size()) + "},"));
  EXPECT_THAT(source, HasSubstr(build::script_hash_source(js)));
  EXPECT_THAT(source, HasSubstr("{\"/index.html\", {}},"));

  std::filesystem::remove(dir.path() / "index.html");
  EXPECT_EQ(build::read_page_build(dir.path()).error().text(), dir.path().string() + ": no index.html");
}

}  // namespace
}  // namespace app_config
