// Running the real program in a graphical test: processes that the test starts
// and ends, and what an X client sees of the program's windows.
#pragma once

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

// Include after gtest: Xlib's macros (None, Bool, …) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace torvane::gui_testing {

using namespace std::chrono_literals;

inline const std::string kProgram = std::string(TORVANE_BIN_DIR) + "/torvane";
// The title of the main window and the name of the tray icon's window.
constexpr const char* kTitle = "Torvane";

// The tray host that the icon goes into.
inline const std::vector<std::string> kTrayHost = {"trayer",         "--edge",         "top",   "--align",
                                                   "right",          "--widthtype",    "request", "--height",
                                                   "32",             "--SetDockType",  "false", "--SetPartialStrut",
                                                   "false"};

// A process started by the test, ended (SIGTERM) when the test is done with it.
class Process {
 public:
  // `extra_env` ("NAME=value") comes before the test's own environment.
  explicit Process(std::vector<std::string> argv, std::vector<std::string> extra_env = {}) {
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) extra_env.emplace_back(*e);
    std::vector<char*> cenv;
    for (std::string& e : extra_env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (::posix_spawnp(&pid_, cargs[0], nullptr, nullptr, cargs.data(), cenv.data()) != 0) pid_ = 0;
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

// The names of a process's threads.
inline std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.push_back(name);
  }
  return names;
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

}  // namespace torvane::gui_testing
