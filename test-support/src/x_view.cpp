/*
 * Reads the X window tree of the default display to tell which windows with a given title are
 * viewable, and asks windows to close. XView owns a Connection that opens the display and, for its
 * lifetime, installs an error handler that ignores errors, then restores the earlier handler.
 * Every query goes through its children, title_of and viewable_area helpers. Top-level lookups
 * scan only the root's direct children, while viewable_within and largest_viewable descend through
 * every level. Call open first, because the other methods use the display as given.
 */
#include "test_support/x_view.hpp"

#include <X11/Xlib.h>

#include <functional>
#include <type_traits>

namespace test_support {

// XWindow must be Xlib's Window so that vectors can be filled straight from XQueryTree's list.
static_assert(std::is_same_v<XWindow, Window>);

namespace {

// Windows come and go while the tree is read: a window gone by the time it is
// asked about is not an error (Xlib's default handler exits).
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

struct XView::Connection {
  Display* display = XOpenDisplay(nullptr);
  // The handler is process-wide, so it also silences errors from any other Xlib use until the
  // Connection is destroyed.
  int (*previous_handler)(Display*, XErrorEvent*) = XSetErrorHandler(ignore_error);

  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
    // The handler is restored only after closing, so errors raised while closing are ignored too.
    XSetErrorHandler(previous_handler);
  }

  Window root() const { return DefaultRootWindow(display); }

  std::vector<XWindow> children(XWindow parent) const {
    Window root = 0;
    Window up = 0;
    Window* list = nullptr;
    unsigned int n = 0;
    std::vector<XWindow> out;
    // A failed query or a null list yields an empty vector, and Xlib's list is freed with XFree.
    if (XQueryTree(display, parent, &root, &up, &list, &n) != 0 && list != nullptr) {
      out.assign(list, list + n);
      XFree(list);
    }
    return out;
  }

  std::string title_of(XWindow window) const {
    char* name = nullptr;
    std::string out;
    // A window without a name gives an empty title, so it matches a search for an empty title.
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
      out = name;
      XFree(name);
    }
    return out;
  }

  // The window's area when it is viewable.
  std::optional<long> viewable_area(XWindow window) const {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
      return std::nullopt;
    }
    // Width and height are widened to long before multiplying, so 1920 by 1080 gives 2073600
    // without int overflow.
    return static_cast<long>(attributes.width) * attributes.height;
  }
};

XView::XView() : x_(std::make_unique<Connection>()) {}

XView::~XView() = default;

bool XView::open() const { return x_->display != nullptr; }

std::vector<XWindow> XView::toplevels_named(const std::string& title) {
  std::vector<XWindow> out;
  for (XWindow w : x_->children(x_->root())) {
    if (x_->title_of(w) == title) out.push_back(w);
  }
  return out;
}

bool XView::toplevel_viewable(const std::string& title) {
  for (XWindow w : toplevels_named(title)) {
    // True as soon as any one of the toplevels with that title is viewable.
    if (x_->viewable_area(w)) return true;
  }
  return false;
}

int XView::viewable_within(const std::string& container, const std::string& title) {
  int count = 0;
  std::function<void(XWindow)> walk = [&](XWindow parent) {
    for (XWindow c : x_->children(parent)) {
      // Descends into every child whether or not it matches, so nested matches count, while the
      // container itself never does.
      if (x_->title_of(c) == title && x_->viewable_area(c)) ++count;
      walk(c);
    }
  };
  for (XWindow w : toplevels_named(container)) walk(w);
  return count;
}

std::optional<XWindow> XView::largest_viewable(const std::string& title) {
  std::optional<XWindow> best;
  long best_area = 0;
  std::function<void(XWindow)> visit = [&](XWindow window) {
    if (x_->title_of(window) == title) {
      const auto area = x_->viewable_area(window);
      // Strict comparison keeps the first window found on a tie, and because best_area starts at
      // 0, a viewable window of zero area is never chosen.
      if (area && *area > best_area) {
        best = window;
        best_area = *area;
      }
    }
    for (XWindow c : x_->children(window)) visit(c);
  };
  visit(x_->root());
  return best;
}

void XView::request_close(XWindow window) {
  Display* display = x_->display;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // This is a close request under WM_PROTOCOLS, and the window's own client decides whether to
  // close.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // XSync flushes the request and waits for the server, so the event has been sent before the call
  // returns.
  XSync(display, False);
}

}  // namespace test_support
