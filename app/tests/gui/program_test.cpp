// The real program under Xvfb with a tray host (trayer): what a user sees of
// start-up, a second launch and closing the window. Each test runs in a display,
// session bus and HOME of its own (desktop/tests/run-graphical).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// After gtest: Xlib's macros (None, Bool, …) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace torvane {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(TORVANE_BIN_DIR) + "/torvane";
// The title of the main window and the name of the tray icon's window.
constexpr const char* kTitle = "Torvane";

// A process started by the test, ended (SIGTERM) when the test is done with it.
class Process {
 public:
  explicit Process(std::vector<std::string> argv) {
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    if (::posix_spawnp(&pid_, cargs[0], nullptr, nullptr, cargs.data(), environ) != 0) pid_ = 0;
  }
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  // The exit code once it has ended by itself within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }
  void stop() {
    if (running()) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = status;
    }
  }

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;
};

class XView {
 public:
  XView() : display_(XOpenDisplay(nullptr)) {}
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

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.open()) << "needs a display: run under desktop/tests/run-graphical";
    ASSERT_TRUE(tray_host.pid() > 0);
  }

  XView x;
  Process tray_host{{"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                     "--SetDockType", "false", "--SetPartialStrut", "false"}};
};

TEST_F(ProgramTest, MinimizedStartShowsNoWindowAndPutsTheIconInTheTray) {
  Process program({kProgram, "--minimized"});
  ASSERT_TRUE(eventually([&] { return x.tray_icons() == 1; }));
  // Setup is over once the icon is there; give a late window a moment to show.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(x.main_window_mapped());
  EXPECT_TRUE(program.running());
}

TEST_F(ProgramTest, ASecondLaunchShowsTheWindowAndEndsWithZero) {
  Process program({kProgram, "--minimized"});
  ASSERT_TRUE(eventually([&] { return x.tray_icons() == 1; }));
  ASSERT_FALSE(x.main_window_mapped());

  Process second({kProgram, "--minimized"});
  EXPECT_EQ(second.wait_exit(30s), 0);
  EXPECT_TRUE(eventually([&] { return x.main_window_mapped(); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(x.tray_icons(), 1);
  EXPECT_TRUE(program.running());
}

TEST_F(ProgramTest, ClosingHidesTheWindowAndTheProgramLivesOn) {
  Process program({kProgram});
  ASSERT_TRUE(eventually([&] { return x.main_window_mapped(); }));
  ASSERT_TRUE(eventually([&] { return x.tray_icons() == 1; }));

  for (Window w : x.toplevels_named(kTitle)) x.request_close(w);
  EXPECT_TRUE(eventually([&] { return !x.main_window_mapped(); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(program.running());
  EXPECT_EQ(x.tray_icons(), 1);

  // The same window comes back.
  const auto before = x.toplevels_named(kTitle);
  Process second({kProgram});
  EXPECT_EQ(second.wait_exit(30s), 0);
  EXPECT_TRUE(eventually([&] { return x.main_window_mapped(); }));
  EXPECT_EQ(x.toplevels_named(kTitle), before);
}

}  // namespace
}  // namespace torvane
