/*
 * Builds the framework context from fixed values. app_config assembles identity, the single "main"
 * window and the policy, and package_info parses the constant version. resolved_permissions
 * expands the core module table, plus two dialog commands, into entries for window "main". The
 * icon path feeds effective_icon_size(system_icon_size()) into decode_icon, which picks a PNG,
 * decodes it with a gdk-pixbuf loader, adds alpha, scales it and packs the rows as RGBA.
 * build_app_context calls these in turn, and a failing icon only leaves the context without a
 * default icon.
 */
#include "app_config/app_config.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace app_config {

std::string content_security_policy() {
  return fmt::format(
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: {}",
      kBridgeOrigin);
}

desktop::AppConfig app_config() {
  desktop::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  desktop::WindowConfig main;
  main.label = "main";
  main.title = "Torvane";
  main.url = "index.html";
  main.width = 980;
  main.height = 640;
  main.min_width = 760;
  main.min_height = 480;
  main.center = true;
  // The window is created hidden, so nothing appears on screen until something shows it.
  main.visible = false;
  config.windows.push_back(std::move(main));
  config.csp = content_security_policy();
  return config;
}

desktop::PackageInfo package_info() {
  // The version is a constant of this file; its parse cannot fail.
  return desktop::PackageInfo{std::string(kProductName), desktop::Version::parse(kVersion).value(),
                              std::string(kDescription), std::string(kPackageName)};
}

namespace {

// One module and its command names. The counts in kCoreDefault sum to 92 (8+4+5+22+8+1+12+4+28),
// and the two dialog commands bring the total to 94 entries.
struct Module {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// The framework's default set for its core modules.
const Module kCoreDefault[] = {
    {"app",
     {"version", "name", "identifier", "framework_version", "package_type", "supports_multiple_windows",
      "register_listener", "remove_listener"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_tooltip",
      "set_title", "set_visible", "set_temp_dir_path", "set_show_menu_on_left_click", "is_visible"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window", {"get_all_windows",      "scale_factor",
                "inner_position",       "outer_position",
                "inner_size",           "outer_size",
                "is_fullscreen",        "is_minimized",
                "is_maximized",         "is_focused",
                "is_decorated",         "is_resizable",
                "is_maximizable",       "is_minimizable",
                "is_closable",          "is_visible",
                "is_enabled",           "is_visible_on_all_workspaces",
                "is_content_protected", "title",
                "current_monitor",      "primary_monitor",
                "monitor_from_point",   "available_monitors",
                "cursor_position",      "theme",
                "is_always_on_top",     "internal_toggle_maximize"}},
};

}  // namespace

desktop::Permissions resolved_permissions() {
  desktop::Permissions permissions;
  auto allow = [&](std::string_view module, std::string_view command) {
    // Each entry reads like "plugin:window|inner_size" and names only window "main". No denied
    // entries are added.
    permissions.allowed.push_back({fmt::format("plugin:{}|{}", module, command), {"main"}});
  };
  for (const Module& m : kCoreDefault) {
    for (std::string_view c : m.commands) allow(m.name, c);
  }
  allow("dialog", "open");
  allow("dialog", "save");
  return permissions;
}

IconSize system_icon_size() { return {0, 0}; }

IconSize effective_icon_size(IconSize asked) {
  return {asked.width > 0 ? asked.width : 32, asked.height > 0 ? asked.height : 32};
}

desktop::Result<desktop::Image> decode_icon(std::span<const IconPng> icons, IconSize size) {
  if (icons.empty()) return desktop::fail("the application has no icon images");
  // The exact size, else the smallest larger one, else the largest.
  const IconPng* chosen = nullptr;
  for (const IconPng& icon : icons) {
    // A non-square request chooses by its longer side, so {24, 40} looks for an image of at least
    // 40.
    const int want = std::max(size.width, size.height);
    // Only images at least `want` are taken, and a smaller qualifying one replaces the current
    // choice. With sizes 16, 24, 32, 48, 64 and 256, a request for 40 ends on 48.
    if (icon.size >= want && (chosen == nullptr || chosen->size < want || icon.size < chosen->size))
      chosen = &icon;
  }
  // No image is large enough (for example, a request for 300), so the largest, 256, is used and
  // scaled up below.
  if (chosen == nullptr) {
    chosen = &*std::max_element(icons.begin(), icons.end(),
                                [](const IconPng& a, const IconPng& b) { return a.size < b.size; });
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool loaded = gdk_pixbuf_loader_write(loader, chosen->png.data(), chosen->png.size(), &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
  if (!loaded) {
    // The message is copied before g_clear_error frees the GError that owns it.
    std::string text = error != nullptr ? error->message : "cannot decode the icon";
    g_clear_error(&error);
    // The loader is closed before it is unreferenced, whether the write or the close failed.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return desktop::fail(std::move(text));
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  // An image without alpha is opaque.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  if (rgba == nullptr) return desktop::fail("cannot convert the icon to RGBA");
  if (gdk_pixbuf_get_width(rgba) != size.width || gdk_pixbuf_get_height(rgba) != size.height) {
    // The image is scaled to the exact size asked for, stretching it if the aspect ratio differs.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(rgba, size.width, size.height, GDK_INTERP_HYPER);
    g_object_unref(rgba);
    if (scaled == nullptr) return desktop::fail("cannot scale the icon");
    rgba = scaled;
  }
  desktop::Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  // A row in the pixbuf can be longer than width * 4 because of padding. The copy therefore goes
  // row by row into a packed buffer; a 40-pixel row fills 160 bytes.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(row) * image.width * 4,
                pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride),
                static_cast<std::size_t>(image.width) * 4);
  }
  g_object_unref(rgba);
  return image;
}

std::optional<desktop::Image> load_default_window_icon(std::span<const IconPng> icons) {
  auto image = decode_icon(icons, effective_icon_size(system_icon_size()));
  if (!image) {
    spdlog::warn("failed to load the default window icon from the application icon resource: {}",
                 image.error().text());
    return std::nullopt;
  }
  return std::move(*image);
}

desktop::Context build_app_context(const desktop::AssetTable& assets) {
  desktop::Context context;
  context.config = app_config();
  context.package_info = package_info();
  // A decode failure has already been logged, and it leaves this field empty.
  context.default_window_icon = load_default_window_icon();
  context.permissions = resolved_permissions();
  // The test shows that the copied table's asset list refers to the same compiled data as the
  // table passed in.
  context.assets = assets;
  return context;
}

}  // namespace app_config
