// Another X client of the test's display, that grabs keys as another program would.
#pragma once

#include <string>

namespace desktop::gui_testing {

class OtherXClient {
 public:
  OtherXClient();
  ~OtherXClient();
  OtherXClient(const OtherXClient&) = delete;
  OtherXClient& operator=(const OtherXClient&) = delete;
  bool connected() const { return display_ != nullptr; }
  // Grabs Ctrl+Alt and the key (an X keysym name); returns the X error code, 0 when it got it.
  int grab_ctrl_alt(const std::string& keysym);
  // A window's WM_CLASS as "instance/class", empty when it has none.
  std::string window_class(unsigned long window);

 private:
  void* display_;
};

}  // namespace desktop::gui_testing
