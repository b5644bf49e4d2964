// Running the real program in a graphical test: processes that the test starts
// and ends, and what an X client sees of the program's windows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "../process_support.hpp"

// Include after gtest: Xlib's macros (None, Bool, …) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace torvane::gui_testing {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Process;
using testing::thread_names;

inline const std::string kProgram = std::string(TORVANE_BIN_DIR) + "/torvane";
// The title of the main window and the name of the tray icon's window.
constexpr const char* kTitle = "Torvane";

// The tray host that the icon goes into.
inline const std::vector<std::string> kTrayHost = {
    "trayer", "--edge",        "top",   "--align",           "right", "--widthtype", "request", "--height",
    "32",     "--SetDockType", "false", "--SetPartialStrut", "false"};

class XView {
 public:
  XView() : display_(XOpenDisplay(nullptr)) {
    // Windows come and go while the tree is read: a window gone by the time it
    // is asked about is not an error of the test (the default handler exits).
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~XView() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;
  bool open() const { return display_ != nullptr; }

  // Top-level windows with the title; the main window is one of them once GTK made it.
  std::vector<Window> toplevels_named(const char* name) {
    std::vector<Window> out;
    for (Window w : children(DefaultRootWindow(display_))) {
      if (name_of(w) == name) out.push_back(w);
    }
    return out;
  }
  bool main_window_mapped() {
    for (Window w : toplevels_named(kTitle)) {
      if (viewable(w)) return true;
    }
    return false;
  }
  // Our icons embedded in the tray host's panel.
  int tray_icons() {
    int count = 0;
    for (Window w : children(DefaultRootWindow(display_))) {
      if (name_of(w) != "panel") continue;
      std::function<void(Window)> walk = [&](Window parent) {
        for (Window c : children(parent)) {
          if (name_of(c) == kTitle && viewable(c)) ++count;
          walk(c);
        }
      };
      walk(w);
    }
    return count;
  }
  // What the window manager sends when the user closes a window.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::vector<Window> children(Window parent) {
    Window root = 0;
    Window up = 0;
    Window* list = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(display_, parent, &root, &up, &list, &n) != 0 && list != nullptr) {
      out.assign(list, list + n);
      XFree(list);
    }
    return out;
  }
  std::string name_of(Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display_, w, &name) != 0 && name != nullptr) {
      out = name;
      XFree(name);
    }
    return out;
  }
  bool viewable(Window w) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, w, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  ::Display* display_;
};

}  // namespace torvane::gui_testing
