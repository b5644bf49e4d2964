/*
 * Opens its own connection to the default X display and uses it to try a Ctrl+Alt key grab on the
 * root window, reporting the X error that grab raised, and to read a window's WM_CLASS hint.
 */
#include "x_client.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace desktop::gui_testing {

namespace {
int last_error = 0;
int record_error(Display*, XErrorEvent* e) {
  last_error = e->error_code;
  return 0;
}
}  // namespace

OtherXClient::OtherXClient() : display_(XOpenDisplay(nullptr)) {}

OtherXClient::~OtherXClient() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

int OtherXClient::grab_ctrl_alt(const std::string& keysym) {
  auto* d = static_cast<Display*>(display_);
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
  // The first sync flushes earlier requests so their errors are not recorded; the second waits
  // until the server has handled the grab, so a refusal reaches record_error before the previous
  // handler is put back.
  XSync(d, False);
  last_error = 0;
  auto* previous = XSetErrorHandler(record_error);
  XGrabKey(d, code, ControlMask | Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  XSetErrorHandler(previous);
  return last_error;
}

std::string OtherXClient::window_class(unsigned long window) {
  XClassHint hint{};
  if (XGetClassHint(static_cast<Display*>(display_), window, &hint) == 0) return {};
  std::string text = std::string(hint.res_name) + "/" + hint.res_class;
  XFree(hint.res_name);
  XFree(hint.res_class);
  return text;
}

}  // namespace desktop::gui_testing
