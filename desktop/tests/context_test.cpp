/*
 * Tests the context's value types: semantic version parsing, Brotli-packed assets checked against
 * their stored size, path lookup and per-path policy hashes in the asset table, content types by
 * extension, merging script hashes into a content security policy, and permissions by command and
 * window. Assets are compressed at run time with the real encoder, so the decoder sees genuine
 * streams.
 */
#include "desktop/context.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace desktop {
namespace {

// Compresses at the highest quality into a buffer sized by the encoder's worst-case bound plus
// slack. It then shrinks the buffer to the length the encoder wrote back through size.
std::vector<std::uint8_t> brotli(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(VersionTest, ParsesSemanticVersions) {
  auto v = Version::parse("1.0.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->pre, "");
  EXPECT_EQ(v->build, "");
  EXPECT_EQ(v->text(), "1.0.0");

  auto full = Version::parse("2.10.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  EXPECT_EQ(full->text(), "2.10.3-rc.1+build.5");

  // Every refused text must give the same message naming the input. Leading zeros, empty
  // pre-release or build parts, empty or non-ASCII identifiers, surrounding space and a major
  // number too large to hold are all refused.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0+", "1.0.0-01", "1..0",
                          "a.b.c", "1.0.0-rc..1", " 1.0.0", "1.0.0-ñ", "99999999999999999999.0.0"}) {
    auto r = Version::parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), std::string("invalid version \"") + bad + "\"");
  }
}

TEST(AssetTest, DecompressesAndRefusesDamagedStreams) {
  // The markup is 37 characters, and the 500 filler bytes make 537 in all. That is the decoded
  // size the mismatch messages below quote.
  const std::string page = "<!doctype html><title>Torvane</title>" + std::string(500, 'x');
  const auto packed = brotli(page);
  EXPECT_EQ(decompress(Asset{"/index.html", packed, page.size()}).value(), page);

  auto trailing = packed;
  trailing.push_back(0x00);
  EXPECT_EQ(decompress(Asset{"/index.html", trailing, page.size()}).error().text(),
            "/index.html: 1 bytes after the Brotli stream");

  const std::vector<std::uint8_t> cut(packed.begin(), packed.end() - 3);
  EXPECT_EQ(decompress(Asset{"/index.html", cut, page.size()}).error().text(),
            "/index.html: truncated Brotli stream");

  // When the stored size is one short (536), the stream still decodes fully and 537 is reported
  // against it. When it is ten short, decoding stops at the limit and only "more than" 527 is
  // reported. When it is seven over, 537 is reported against 544.
  EXPECT_EQ(decompress(Asset{"/index.html", packed, page.size() - 1}).error().text(),
            "/index.html: 537 bytes instead of the stored 536");
  EXPECT_EQ(decompress(Asset{"/index.html", packed, page.size() - 10}).error().text(),
            "/index.html: more than the stored 527 bytes");
  EXPECT_EQ(decompress(Asset{"/index.html", packed, page.size() + 7}).error().text(),
            "/index.html: 537 bytes instead of the stored 544");

  // Only the prefix of this message is checked, so the decoder's detail after it does not matter.
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x12};
  auto bad = decompress(Asset{"/x.js", garbage, 10});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("/x.js: damaged Brotli stream")) << bad.error().text();
}

TEST(AssetTest, TableLookupAndHashes) {
  static const std::uint8_t kNone[] = {0};
  static const Asset kAssets[] = {{"/index.html", kNone, 0}, {"/assets/index-abc.js", kNone, 0}};
  static const std::string_view kGlobal[] = {"'sha256-AAA='"};
  static const std::string_view kIndex[] = {"'sha256-BBB='"};
  static const PathHashes kPaths[] = {{"/index.html", kIndex}};
  // Lookup matches the whole path exactly, leading slash included. hashes_for gives the global
  // hashes first and then those listed for the path, so a path with no entry gets only the global
  // ones.
  const AssetTable table{kAssets, kGlobal, kPaths};
  EXPECT_EQ(table.find("/index.html"), &kAssets[0]);
  EXPECT_EQ(table.find("/assets/index-abc.js"), &kAssets[1]);
  EXPECT_EQ(table.find("/index.htm"), nullptr);
  EXPECT_EQ(table.find("index.html"), nullptr);
  EXPECT_EQ(table.hashes_for("/index.html"), (std::vector<std::string>{"'sha256-AAA='", "'sha256-BBB='"}));
  EXPECT_EQ(table.hashes_for("/other.html"), (std::vector<std::string>{"'sha256-AAA='"}));
}

TEST(AssetTest, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-DUuut8yC.js", "text/javascript"},
      {"/assets/index-5n8bc1uB.css", "text/css"},
      {"/icon.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  // The type follows only the extension of the last path segment, so a dot in a directory name, as
  // in "/dir.d/file", does not count.
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(CspTest, MergesScriptHashes) {
  const std::string policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: "
      "torvane://localhost";
  // A policy with no script-src gains one made of 'self' and the hashes. An existing script-src is
  // extended in place, a trailing semicolon is not doubled, a repeated hash is added once, and an
  // empty list leaves the policy unchanged.
  const std::vector<std::string> hash = {"'sha256-abc='"};
  EXPECT_EQ(csp_with_script_hashes(policy, hash), policy + "; script-src 'self' 'sha256-abc='");
  EXPECT_EQ(csp_with_script_hashes(policy, {}), policy);
  EXPECT_EQ(csp_with_script_hashes("default-src 'none'; script-src 'self'", hash),
            "default-src 'none'; script-src 'self' 'sha256-abc='");
  EXPECT_EQ(csp_with_script_hashes("img-src data:;", hash), "img-src data:; script-src 'self' 'sha256-abc='");
  const std::vector<std::string> twice = {"'sha256-abc='", "'sha256-abc='"};
  EXPECT_EQ(csp_with_script_hashes("script-src 'self'", twice), "script-src 'self' 'sha256-abc='");
}

TEST(PermissionsTest, AllowsExactlyTheGrantedPairs) {
  // A denial overrides a grant for the same command, "*" matches any window, unlisted commands are
  // refused, and command names are compared with case.
  Permissions p;
  p.allowed = {
      {"plugin:event|listen", {"main"}}, {"plugin:app|name", {"*"}}, {"plugin:window|close", {"main"}}};
  p.denied = {{"plugin:window|close", {"*"}}};
  EXPECT_TRUE(p.allows("plugin:event|listen", "main"));
  EXPECT_FALSE(p.allows("plugin:event|listen", "other"));
  EXPECT_TRUE(p.allows("plugin:app|name", "other"));
  EXPECT_FALSE(p.allows("plugin:window|close", "main"));
  EXPECT_FALSE(p.allows("plugin:window|set_size", "main"));
  EXPECT_FALSE(p.allows("plugin:event|Listen", "main"));
}

}  // namespace
}  // namespace desktop
