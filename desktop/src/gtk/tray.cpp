// The tray icon on GtkStatusIcon: deprecated in GTK 3, but the only Linux tray
// interface with a tooltip that tells a double click from a single one.

// Before the X headers, whose macros (Bool, None) clash with C++ names.
#include "gtk_app.hpp"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <spdlog/spdlog.h>
// clang-format on

#include "desktop/gtk_testing.hpp"

// Deprecation warnings for GtkStatusIcon and gtk_menu_popup are silenced up to the matching end at
// the bottom of the file.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace desktop::gtk {

namespace {

// The buffer must hold exactly width × height × 4 bytes, so a 16 × 16 icon needs 1024. g_bytes_new
// copies the pixels and the pixbuf keeps its own reference to the bytes, so ours is dropped at
// once. The caller owns the returned pixbuf and must unref it.
Result<GdkPixbuf*> pixbuf_of(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail(fmt::format("invalid icon image: {} x {} with {} bytes", image.width, image.height,
                            image.rgba.size()));
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// Maps the framework's modifier bits to GDK masks; Alt is GDK's Mod1.
GdkModifierType gdk_modifiers(std::uint8_t modifiers) {
  int mask = 0;
  if (modifiers & kShift) mask |= GDK_SHIFT_MASK;
  if (modifiers & kControl) mask |= GDK_CONTROL_MASK;
  if (modifiers & kAlt) mask |= GDK_MOD1_MASK;
  if (modifiers & kSuper) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

}  // namespace

// Held by shared_ptr, so handlers posted to the main-thread queue keep only a weak reference, and
// an event that comes after the icon is gone is dropped.
class StatusIcon final : public TrayIcon, public std::enable_shared_from_this<StatusIcon> {
 public:
  StatusIcon(GtkApp& app, TrayIconOptions options) : app_(app), options_(std::move(options)) {}

  // Handlers connected with this as data are disconnected first, so that no later signal reaches a
  // freed object.
  ~StatusIcon() override {
    // Owned by the application, which ends on the main thread.
    if (click_timer_ != 0) g_source_remove(click_timer_);
    drop_menu();
    if (icon_ != nullptr) {
      g_signal_handlers_disconnect_by_data(icon_, this);
      gtk_status_icon_set_visible(icon_, FALSE);
      g_object_unref(icon_);
    }
  }

  // Called once, before any other use. An invalid image returns the error before any status icon
  // is made. The status icon keeps its own reference to the pixbuf, so ours is released at once.
  Result<void> create() {
    auto pixbuf = pixbuf_of(options_.icon);
    if (!pixbuf) return std::unexpected(pixbuf.error());
    icon_ = gtk_status_icon_new_from_pixbuf(*pixbuf);
    g_object_unref(*pixbuf);
    name_window();
    gtk_status_icon_set_title(icon_, app_.package_info().name.c_str());
    gtk_status_icon_set_tooltip_text(icon_, options_.tooltip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&StatusIcon::on_press), this);
    build_menu(options_.menu);
    return {};
  }

  const std::string& id() const override { return options_.id; }

  Result<void> set_menu(Menu menu) override {
    // The whole menu is replaced, never patched entry by entry.
    return app_.run_on_main_thread([&] { build_menu(menu); });
  }

  Result<void> set_tooltip(std::string text) override {
    return app_.run_on_main_thread([&] { gtk_status_icon_set_tooltip_text(icon_, text.c_str()); });
  }

  Result<void> set_icon(Image image) override {
    // The outer result tells whether the call ran on the main thread; the inner one holds the
    // image check's error.
    auto done = app_.run_on_main_thread([&]() -> Result<void> {
      auto pixbuf = pixbuf_of(image);
      if (!pixbuf) return std::unexpected(pixbuf.error());
      gtk_status_icon_set_from_pixbuf(icon_, *pixbuf);
      g_object_unref(*pixbuf);
      return {};
    });
    if (!done) return std::unexpected(done.error());
    return *done;
  }

  GtkStatusIcon* icon() const { return icon_; }
  GtkWidget* menu() const { return menu_; }

 private:
  // The icon's window is classed by the application's identifier, which trays
  // may sort or match icons by. gtk_status_icon_set_name would do it by taking
  // down and remaking the window that the tray has just been asked to embed, and
  // the tray then maps the new one in a way that GDK reports as a critical
  // (gdk_window_thaw_toplevel_updates); the class is set on the window instead.
  void name_window() {
    // An id of 0 means the icon has no X window yet, and the class stays unset.
    const guint32 xid = gtk_status_icon_get_x11_window_id(icon_);
    if (xid == 0) return;
    std::string name = app_.context().config.identifier;
    // XClassHint takes non-const char pointers, hence the mutable copy; name and class are both
    // the identifier.
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(gdk_x11_get_default_xdisplay(), xid, &hint);
  }

  // The menu is popped down before it is destroyed, and the unref drops the reference taken by
  // g_object_ref_sink in build_menu.
  void drop_menu() {
    if (menu_ == nullptr) return;
    gtk_menu_popdown(GTK_MENU(menu_));
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }

  // The new menu is built completely before the old one is dropped, so menu_ never points at a
  // half-built menu. ref_sink makes this object the menu's owner until drop_menu.
  void build_menu(const Menu& menu) {
    GtkWidget* built = gtk_menu_new();
    g_object_ref_sink(built);
    for (const MenuEntry& entry : menu.entries) {
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case MenuEntry::Kind::Separator:
          item = gtk_separator_menu_item_new();
          break;
        case MenuEntry::Kind::Check:
          item = gtk_check_menu_item_new_with_label(entry.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked ? TRUE : FALSE);
          break;
        case MenuEntry::Kind::Item:
          item = gtk_menu_item_new_with_label(entry.text.c_str());
          break;
      }
      // Separators get no id and no handler, so they never report an event.
      if (entry.kind != MenuEntry::Kind::Separator) {
        gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        // Shown beside the entry only; the shortcut itself is registered elsewhere.
        if (entry.accelerator) {
          GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
          // Only a label made by GTK as an accel label can show the shortcut; otherwise the
          // shortcut is not shown.
          if (GTK_IS_ACCEL_LABEL(label)) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), entry.accelerator->key.keysym,
                                      gdk_modifiers(entry.accelerator->modifiers));
          }
        }
        // The id lives on the item and is freed with it; on_activate reads it back.
        g_object_set_data_full(G_OBJECT(item), "desktop-menu-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&StatusIcon::on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(built), item);
      gtk_widget_show(item);
    }
    drop_menu();
    menu_ = built;
  }

  // With no menu, a click opens nothing.
  void popup(guint button, guint32 time) {
    if (menu_ == nullptr) return;
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
  }

  // Handlers run from the main-thread queue, outside GTK's signal emission:
  // they may rebuild the menu that was clicked.
  void report_icon(TrayIconEvent event) {
    // Without a handler nothing is posted.
    if (!options_.on_icon_event) return;
    auto self = weak_from_this();
    (void)app_.post([self, event] {
      if (auto icon = self.lock(); icon && icon->options_.on_icon_event)
        icon->options_.on_icon_event(icon->app_, event);
    });
  }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "desktop-menu-id"));
    // Items without an id, or icons without a menu handler, report nothing.
    if (id == nullptr || !self->options_.on_menu_event) return;
    auto weak = self->weak_from_this();
    (void)self->app_.post([weak, event = MenuEvent{id}] {
      if (auto icon = weak.lock(); icon && icon->options_.on_menu_event)
        icon->options_.on_menu_event(icon->app_, event);
    });
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    // GDK sends a plain press for each of the two clicks, then this double-press event. A double
    // click therefore reports Click twice and then DoubleClick, and the pending menu timer is
    // cancelled so the menu does not open.
    if (event->button == 1 && event->type == GDK_2BUTTON_PRESS) {
      if (self->click_timer_ != 0) {
        g_source_remove(self->click_timer_);
        self->click_timer_ = 0;
      }
      self->report_icon({TrayIconEvent::Kind::DoubleClick, MouseButton::Left});
      return TRUE;
    }
    // Triple presses and any other event types are swallowed; returning TRUE stops further
    // handling of the press.
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    if (event->button == 1) {
      self->report_icon({TrayIconEvent::Kind::Click, MouseButton::Left});
      // The menu waits until a double click can no longer come.
      if (self->options_.menu_on_left_click && self->click_timer_ == 0) {
        // 400 ms is used only if the setting cannot be read.
        gint double_click_ms = 400;
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_click_ms, nullptr);
        self->click_timer_ =
            g_timeout_add(static_cast<guint>(double_click_ms), &StatusIcon::on_click_timer, self);
      }
    } else if (event->button == 3) {
      self->report_icon({TrayIconEvent::Kind::Click, MouseButton::Right});
      // A right click opens the menu at once with the press's own button and time.
      self->popup(event->button, event->time);
    } else if (event->button == 2) {
      self->report_icon({TrayIconEvent::Kind::Click, MouseButton::Middle});
    }
    return TRUE;
  }

  // No double click came within the double-click time, so the menu delayed by a left click opens
  // now.
  static gboolean on_click_timer(gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    self->click_timer_ = 0;
    self->popup(1, gtk_get_current_event_time());
    return G_SOURCE_REMOVE;
  }

  GtkApp& app_;
  TrayIconOptions options_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  // The left-click menu timer's source id, 0 when none is pending.
  guint click_timer_ = 0;
};

// If create fails, the icon is dropped here, and its destructor copes with icon_ and menu_ still
// null.
Result<std::shared_ptr<TrayIcon>> make_status_icon(GtkApp& app, TrayIconOptions options) {
  auto icon = std::make_shared<StatusIcon>(app, std::move(options));
  if (auto ok = icon->create(); !ok) return std::unexpected(ok.error());
  return icon;
}

// These casts hold only for icons made by make_status_icon.
GtkStatusIcon* testing::status_icon_of(TrayIcon& tray) { return static_cast<StatusIcon&>(tray).icon(); }
GtkWidget* testing::menu_of(TrayIcon& tray) { return static_cast<StatusIcon&>(tray).menu(); }

}  // namespace desktop::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
