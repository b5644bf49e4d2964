// What the driver does to the main window at the X level, where Xvfb has no
// window manager:
//   x_window close TITLE           asks it to close, as a window manager does when
//                                  the user clicks its close button (WM_DELETE_WINDOW)
//   x_window snapshot TITLE FILE   saves what it shows as a PNG
// The window is the largest mapped window with that title (the tray icon's window
// bears the program's title too).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "test_support/x_view.hpp"

namespace {

int snapshot(GdkDisplay* display, test_support::XWindow xid, const char* file) {
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, xid);
  if (window == nullptr) return 1;
  GdkPixbuf* pixels =
      gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  g_object_unref(window);
  if (pixels == nullptr) {
    std::fprintf(stderr, "x_window: nothing to read from the window\n");
    return 1;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixels, file, "png", &error, nullptr);
  g_object_unref(pixels);
  if (!saved) {
    std::fprintf(stderr, "x_window: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
  const bool shot = argc == 4 && std::strcmp(argv[1], "snapshot") == 0;
  if (!close && !shot) {
    std::fprintf(stderr, "usage: x_window close TITLE | x_window snapshot TITLE FILE\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "x_window: no display\n");
    return 1;
  }
  std::optional<test_support::XWindow> window;
  {
    // Its own connection, closed (and GDK's X error handling back) before GDK reads the window.
    test_support::XView x;
    if (!x.open()) {
      std::fprintf(stderr, "x_window: no display\n");
      return 1;
    }
    window = x.largest_viewable(argv[2]);
    if (window && close) {
      x.request_close(*window);
      return 0;
    }
  }
  if (!window) {
    std::fprintf(stderr, "x_window: no mapped window titled %s\n", argv[2]);
    return 1;
  }
  return snapshot(gdk_display_get_default(), *window, argv[3]);
}
