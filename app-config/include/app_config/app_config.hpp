// The application's static configuration: identity, the one window, the page's
// content security policy, the permissions that the page holds towards the
// framework, the page files and the application icon. Everything is fixed when
// the program is built; build_app_context assembles it for the framework.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "desktop/context.hpp"

namespace app_config {

inline constexpr std::string_view kProductName = "Torvane";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.dravelion.torvane";
inline constexpr std::string_view kPackageName = "torvane";
inline constexpr std::string_view kDescription =
    "Cambio rápido de perfiles de red desde la bandeja del sistema";

// The origin that the framework serves the page from; it also carries the
// page bridge, so it stands in the policy's connect-src.
inline constexpr std::string_view kBridgeOrigin = "torvane://localhost";

// The page's policy, without the script hash that the framework adds.
std::string content_security_policy();

// Identity, the window list and the policy.
desktop::AppConfig app_config();
desktop::PackageInfo package_info();
// core:default (92 commands) and the open and save dialogs, all for window "main".
desktop::Permissions resolved_permissions();

// The page files (generated from the page build).
const desktop::AssetTable& page_assets();

// The application icon: PNG images of these sizes (generated at build time).
struct IconPng {
  int size;
  std::span<const std::uint8_t> png;
};
std::span<const IconPng> icon_pngs();

// The icon size of the system; Linux has no such metric, so both are unknown (0).
struct IconSize {
  int width;
  int height;
};
IconSize system_icon_size();
// A width or height of 0 or less becomes 32, each on its own.
IconSize effective_icon_size(IconSize asked);

// The icon decoded to RGBA at width x height, from the PNG of that size or the
// nearest larger one (scaled), else the largest.
desktop::Result<desktop::Image> decode_icon(std::span<const IconPng> icons, IconSize size);
// As decode_icon at the system's size; a failure is logged as a warning and
// gives no icon.
std::optional<desktop::Image> load_default_window_icon(std::span<const IconPng> icons = icon_pngs());

// The application context handed to the framework; it places `assets` in it.
desktop::Context build_app_context(const desktop::AssetTable& assets);

}  // namespace app_config
