// The GTK/WebKitGTK implementation of the framework (X11).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "autostart.hpp"
#include "desktop/core.hpp"
#include "single_instance.hpp"

namespace desktop::gtk {

class GtkApp;

// The scheme and host that the page is served from.
inline constexpr const char* kScheme = "torvane";
inline constexpr const char* kOrigin = "torvane://localhost";
// The name of the page bridge's script message handler.
inline constexpr const char* kBridgeHandler = "torvane";

// The script given to every page at document start: window.__TORVANE__.
extern const char* const kBridgeScript;

class AppWindow : public Window, public std::enable_shared_from_this<AppWindow> {
 public:
  AppWindow(GtkApp& app, WindowConfig config);
  ~AppWindow() override;
  // Builds the window (main thread). Its web view, and with it WebKit's web
  // and network processes, is made when the window is first shown.
  void create();
  // Main thread: makes the web view and loads the page, unless that was done.
  void make_page();

  const std::string& label() const override { return config_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // Runs a script in the page (main thread); failures are logged.
  void evaluate(const std::string& script);
  // Main thread: the GTK window is gone, or is to go; later calls do nothing.
  void forget();
  void close();

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  void send_event(WindowEvent::Kind kind);
  void center();
  // Main thread, before the window is shown: the page is made, or loaded
  // again when it had kept ending.
  void reveal();
  Result<void> on_main(std::function<void(GtkWindow*)> fn);

  GtkApp& app_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::vector<std::chrono::steady_clock::time_point> page_ends_;
  bool gave_up_ = false;
  bool called_ = false;     // the current document has called the back end
  guint settle_timer_ = 0;  // ends the keeping of events for the page being made
  bool settled_ = false;
};

class Notifier;
class Hotkeys;

class GtkApp final : public AppCore {
 public:
  GtkApp(Builder builder, Context context, std::vector<std::string> args);
  ~GtkApp() override;
  // Opens the display and starts the plug-ins; may hand over and exit (single instance).
  Result<void> init();

  int run() override;
  void exit(int code) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<void> notify(const Notification& notification) override;
  Result<bool> autostart_is_enabled() override;
  Result<void> autostart_enable() override;
  Result<void> autostart_disable() override;
  void open_file_dialog(FileDialogOptions options, OpenDialogCallback done) override;
  void save_file_dialog(FileDialogOptions options, SaveDialogCallback done) override;

  // Made on first use (main thread): until a page is needed, no WebKit process runs.
  WebKitWebContext* web_context();
  // The window's page sent a message; `reply` is answered on the main thread.
  void page_message(AppWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void page_unloaded(const std::string& label) { AppCore::page_unloaded(label); }
  void page_starting(const std::string& label) { AppCore::page_starting(label); }
  void page_settled(const std::string& label) { AppCore::page_settled(label); }
  void window_event(Window& window, WindowEvent& event) { AppCore::window_event(window, event); }
  void window_destroyed(const std::string& label);
  void shortcut_event(const Accelerator& keys, ShortcutState state) { AppCore::shortcut_event(keys, state); }
  bool automation() const { return automation_; }
  std::shared_ptr<AppWindow> app_window(std::string_view label) const;

 protected:
  void wake_main() override;
  void deliver_event(const std::string& window, const std::string& event,
                     const std::string& payload_json) override;
  Result<std::shared_ptr<TrayIcon>> make_tray_icon(TrayIconOptions options) override;
  Result<void> grab_shortcut(const Shortcut& shortcut) override;
  void release_shortcut(const Shortcut& shortcut) override;

 private:
  static gboolean drain(gpointer self);
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  void start();
  void file_dialog(bool save, FileDialogOptions options, OpenDialogCallback done);

  std::vector<std::string> args_;
  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex exit_mutex_;
  std::optional<int> exit_code_;
  std::map<std::string, std::shared_ptr<AppWindow>, std::less<>> windows_;  // main thread
  mutable std::mutex windows_mutex_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<Hotkeys> hotkeys_;
  bool automation_ = false;
};

// The tray icon on GtkStatusIcon (X11 system tray).
Result<std::shared_ptr<TrayIcon>> make_status_icon(GtkApp& app, TrayIconOptions options);

// Notifications through libnotify, on a thread of their own so that a server
// that never answers costs the caller a bounded wait, and the application's
// end no more than a short one.
class Notifier {
 public:
  explicit Notifier(std::string app_name);
  ~Notifier();
  Result<void> show(const Notification& notification);

 private:
  struct Job {
    Notification notification;
    std::shared_ptr<std::promise<Result<void>>> done;
  };
  // Shared with the thread, which may outlive the notifier when a call hangs.
  struct State {
    std::string app_name;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool stopping = false;
    bool finished = false;
  };
  static void loop(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Global shortcuts through libkeybinder (X key grabs). keybinder reports key
// presses only, and repeats them while a key is held; this turns them into one
// press per key-down and a release, found by watching the key's state.
class Hotkeys {
 public:
  explicit Hotkeys(GtkApp& app);
  ~Hotkeys();
  Result<void> grab(const Accelerator& keys);
  void release(const Accelerator& keys);

 private:
  struct Binding;
  static void on_key(const char* keystring, void* binding);
  static gboolean poll_release(gpointer binding);

  GtkApp& app_;
  std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace desktop::gtk
