// What the driver does to the main window at the X level, where Xvfb has no
// window manager:
//   x_window close TITLE           asks it to close, as a window manager does when
//                                  the user clicks its close button (WM_DELETE_WINDOW)
//   x_window snapshot TITLE FILE   saves what it shows as a PNG
// The window is the largest mapped window with that title.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

// The largest mapped window with this title (the tray icon's window bears the
// program's title too).
void find_titled(Display* display, Window window, const char* title, Window& best, long& best_area) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    const bool same = std::strcmp(name, title) == 0;
    XFree(name);
    XWindowAttributes attributes{};
    if (same && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        static_cast<long>(attributes.width) * attributes.height > best_area) {
      best = window;
      best_area = static_cast<long>(attributes.width) * attributes.height;
    }
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) find_titled(display, children[i], title, best, best_area);
  if (children) XFree(children);
}

int close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

int snapshot(GdkDisplay* display, Window xid, const char* file) {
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
  GdkDisplay* display = gdk_display_get_default();
  Display* x = gdk_x11_display_get_xdisplay(display);
  Window window = 0;
  long area = 0;
  find_titled(x, DefaultRootWindow(x), argv[2], window, area);
  if (!window) {
    std::fprintf(stderr, "x_window: no mapped window titled %s\n", argv[2]);
    return 1;
  }
  return close ? close_window(x, window) : snapshot(display, window, argv[3]);
}
