// Running the real program in a graphical test: processes that the test starts
// and ends, and what an X client sees of the program's windows.
#pragma once

#include <string>
#include <vector>

#include "../process_support.hpp"
#include "test_support/x_view.hpp"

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

// What an X client sees of the program's windows.
class XView : public test_support::XView {
 public:
  bool main_window_mapped() { return toplevel_viewable(kTitle); }
  // Our icons embedded in the tray host's panel.
  int tray_icons() { return viewable_within("panel", kTitle); }
};

}  // namespace torvane::gui_testing
