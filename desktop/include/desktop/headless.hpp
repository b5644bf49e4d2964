// The headless double of the framework, for tests of the code above it: no
// display, no page. It keeps the real rules (main-thread queue, the pool,
// permission checks of the bridge, listeners, the shortcut registry) and
// records what the platform would have shown: windows, events, tray menus and
// tooltips, notifications, shortcuts, dialogs, the autostart flag.
//
// Threads: the thread that calls run() or start() is the main thread. A test
// usually calls start(), then drives the application and calls pump() (or
// pump_until) to let queued main-thread work run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core.hpp"

namespace desktop {

class HeadlessApp;

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(HeadlessApp& app, WindowConfig config);
  const std::string& label() const override { return config_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;

  // Read by tests (main thread).
  bool visible() const { return visible_; }
  bool minimized() const { return minimized_; }
  bool focused() const { return focused_; }
  const WindowConfig& config() const { return config_; }
  // What a user would do.
  void minimize() { minimized_ = true; }

 private:
  friend class HeadlessApp;
  HeadlessApp& app_;
  WindowConfig config_;
  bool visible_ = false;
  bool minimized_ = false;
  bool focused_ = false;
};

class HeadlessTray : public TrayIcon {
 public:
  HeadlessTray(HeadlessApp& app, TrayIconOptions options);
  const std::string& id() const override { return options_.id; }
  Result<void> set_menu(Menu menu) override;
  Result<void> set_tooltip(std::string text) override;
  Result<void> set_icon(Image image) override;

  // Read by tests; safe from any thread.
  Menu menu() const;
  std::string tooltip() const;
  Image icon() const;
  bool menu_on_left_click() const { return options_.menu_on_left_click; }

 private:
  friend class HeadlessApp;
  HeadlessApp& app_;
  mutable std::mutex mutex_;
  TrayIconOptions options_;
};

struct EmittedEvent {
  std::string event;
  std::string payload_json;
  bool operator==(const EmittedEvent&) const = default;
};

// Operations whose failure a test can arrange.
// ThreadStart: no thread of the pool or of the serial lane can be started.
enum class Fault { Emit, Notify, SetMenu, SetTooltip, SetIcon, CreateTray, Autostart, Show, Hide, ThreadStart };

class HeadlessApp : public AppCore {
 public:
  HeadlessApp(Builder builder, Context context);
  ~HeadlessApp() override;

  int run() override;
  void exit(int code) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<void> emit(std::string_view event, std::string payload_json) override;
  Result<void> notify(const Notification& notification) override;
  Result<bool> autostart_is_enabled() override;
  Result<void> autostart_enable() override;
  Result<void> autostart_disable() override;
  void open_file_dialog(FileDialogOptions options, OpenDialogCallback done) override;
  void save_file_dialog(FileDialogOptions options, SaveDialogCallback done) override;

  // --- driving it ---
  // Makes the calling thread the main thread, creates the configured windows
  // and runs the setup hook, as run() does before it loops.
  Result<void> start();
  // Runs queued main-thread work; returns how many calls ran.
  std::size_t pump();
  // Pumps until `done` holds or `timeout` passes; returns `done()`.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<int> exit_code() const;

  // A call from the page of `window`, through the bridge's routing and checks.
  std::future<Reply> page_invoke(std::string command, std::string args_json = "{}",
                                 std::string window = "main");
  // page_invoke, pumping until it is answered (or times out with an error).
  Reply page_invoke_wait(std::string command, std::string args_json = "{}", std::string window = "main");
  // The page subscribes to an event as the page bridge would; returns the listener id.
  Result<std::int64_t> page_listen(std::string event, std::string window = "main");
  // Events that reached listeners of a window's page, oldest first (main thread).
  std::vector<EmittedEvent> page_events(const std::string& window = "main") const;

  std::vector<EmittedEvent> emitted() const;
  std::vector<Notification> notifications() const;
  std::vector<Shortcut> shortcuts() const { return registered_shortcuts(); }
  std::shared_ptr<HeadlessWindow> window(std::string_view label) const;
  std::shared_ptr<HeadlessTray> tray(std::string_view id) const;
  std::vector<FileDialogOptions> dialogs_shown() const;

  // What the user or the system does (each runs on the calling thread, which
  // should be the main thread, as the real events would).
  // A close request; returns whether the window stayed open.
  bool request_close(std::string_view label);
  void click_menu(std::string_view tray_id, std::string id);
  void click_tray_icon(std::string_view tray_id, TrayIconEvent event);
  void press_shortcut(std::string_view text, ShortcutState state);
  void launch_again(std::vector<std::string> args, std::string cwd);
  // Another program holds this combination: registering it fails.
  void take_shortcut_elsewhere(std::string_view text);
  // The next dialogs answer these, in order; without one a dialog is cancelled.
  void answer_next_dialog(std::optional<std::vector<std::string>> paths);
  // The operation fails with `text` until cleared.
  void set_fault(Fault fault, std::string text);
  void clear_fault(Fault fault);

  Result<void> check_fault(Fault fault) const;

 protected:
  void wake_main() override;
  void deliver_event(const std::string& window, const std::string& event,
                     const std::string& payload_json) override;
  Result<std::shared_ptr<TrayIcon>> make_tray_icon(TrayIconOptions options) override;
  Result<void> grab_shortcut(const Shortcut& shortcut) override;
  void release_shortcut(const Shortcut& shortcut) override;
  Result<void> start_thread(std::function<void()> body) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<int> exit_code_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
  std::map<std::string, std::vector<EmittedEvent>> page_events_;
  std::vector<EmittedEvent> emitted_;
  std::vector<Notification> notifications_;
  std::vector<Accelerator> taken_elsewhere_;
  std::deque<std::optional<std::vector<std::string>>> dialog_answers_;
  std::vector<FileDialogOptions> dialogs_shown_;
  std::map<Fault, std::string> faults_;
  bool autostart_ = false;
  std::int64_t next_listener_ = 1;
};

}  // namespace desktop
