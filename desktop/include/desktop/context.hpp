// What the application hands to the framework when it builds itself: identity,
// windows, page policy, permissions, the page files and the default window icon.
// Everything here is plain data, fixed before the application exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// The framework's error: a text meant for logs and for the page.
struct Error {
  std::string message;

  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// An RGBA image, rows top-down, 4 bytes per pixel.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  bool operator==(const Image&) const = default;
};

// A semantic version (major.minor.patch[-pre][+build]).
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;

  static Result<Version> parse(std::string_view text);
  std::string text() const;
  bool operator==(const Version&) const = default;
};

struct PackageInfo {
  std::string name;  // the product name
  Version version;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";  // a path of the page's own origin
  double width = 800;              // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool center = false;
  bool visible = true;
  bool create = true;  // created when the event loop starts
  bool resizable = true;
  bool decorations = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; names the single-instance socket and the autostart entry
  std::vector<WindowConfig> windows;
  std::string csp;  // the page's content security policy, without script hashes
};

// One page file, stored Brotli-compressed.
struct Asset {
  std::string_view path;  // web path, e.g. "/index.html"
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // unpacked bytes
};

struct PathHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// The page files keyed by web path, with the script hash sources that the
// framework adds to the policy when it serves a document.
struct AssetTable {
  std::span<const Asset> assets;
  std::span<const std::string_view> global_hashes;  // e.g. "'sha256-…'"
  std::span<const PathHashes> path_hashes;

  const Asset* find(std::string_view path) const;
  // The hash sources for a document: the global ones, then the path's own.
  std::vector<std::string> hashes_for(std::string_view path) const;
};

// The unpacked bytes of an asset. Refuses a stream that is damaged, that does
// not end where the data ends, or whose size differs from the stored one.
Result<std::string> decompress(const Asset& asset);

// The content type sent for a web path, chosen by its extension.
std::string_view content_type_for(std::string_view path);

// The policy with script hash sources merged into `script-src` (created from
// `default-src` when the policy has none, so the page's own scripts still load).
std::string csp_with_script_hashes(std::string_view csp, std::span<const std::string> hashes);

// A framework command that the page may call, and the window labels (exact,
// or "*") whose pages may call it.
struct CommandPermission {
  std::string command;
  std::vector<std::string> windows;
};

struct Permissions {
  std::vector<CommandPermission> allowed;
  std::vector<CommandPermission> denied;

  // Denied entries win over allowed ones.
  bool allows(std::string_view command, std::string_view window) const;
};

struct Context {
  AppConfig config;
  PackageInfo package_info;
  std::optional<Image> default_window_icon;
  Permissions permissions;
  AssetTable assets;
};

}  // namespace desktop
