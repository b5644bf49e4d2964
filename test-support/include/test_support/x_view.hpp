// What an X client sees of a program's windows on the test's display, and closing
// a window as a window manager does. Xlib stays out of this header: its macros
// (None, Bool, Status, …) break gtest and other headers included after it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// An X window id (Xlib's Window).
using XWindow = unsigned long;

class XView {
 public:
  // A connection of its own to $DISPLAY.
  XView();
  ~XView();
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;
  bool open() const;

  // Top-level windows with this title.
  std::vector<XWindow> toplevels_named(const std::string& title);
  // Whether one of them is viewable.
  bool toplevel_viewable(const std::string& title);
  // Viewable windows with this title anywhere below the top-level windows titled
  // `container`: the icons that a tray host's panel holds.
  int viewable_within(const std::string& container, const std::string& title);
  // The largest viewable window with this title anywhere on the display.
  std::optional<XWindow> largest_viewable(const std::string& title);

  // What the window manager sends when the user closes a window (WM_DELETE_WINDOW).
  void request_close(XWindow window);

 private:
  struct Connection;
  std::unique_ptr<Connection> x_;
};

}  // namespace test_support
