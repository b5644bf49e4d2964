// The web-view application framework that the back end programs against: the
// application object with its event loop on the main thread, windows, the page
// bridge (commands and events), a pool for blocking work, tray icons, global
// shortcuts, notifications, start with the system and file dialogs.
//
// Two implementations: the GTK/WebKitGTK one (desktop/gtk.hpp) and a headless
// double for tests (desktop/headless.hpp). Code above this layer sees only App.
//
// The page side of the bridge (given to the page before its own scripts run):
//   window.__TORVANE__.invoke(command, args)  Promise of the JSON result, or
//                                             rejected with the error text
//   window.__TORVANE__.listen(event, handler) Promise of an unlisten function;
//                                             handler({ event, id, payload })
//   window.__TORVANE__.emit(event, payload)
//   window.__TORVANE__.dialog.open(options) / .save(options)
//                                             Promise of a path (a list with
//                                             multiple), or null when cancelled;
//     options: { title, defaultPath, filters: [{ name, extensions }], multiple }
// listen, emit and the dialogs are framework commands ("plugin:event|listen",
// "plugin:dialog|open", …) that pass through the context's permissions.
//
// JSON: a page call's arguments arrive parsed (json::Value, an
// object); results and event payloads are given as JSON text, which the
// framework checks before it sends them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/accelerator.hpp"
#include "desktop/context.hpp"
#include "json/json.hpp"

namespace desktop {

class App;

// The answer to a page call: JSON text, or the error text the page receives.
using Reply = std::expected<std::string, std::string>;

// One call from the page to a command of the application. Copies share the
// call; the first answer counts and later ones are dropped. Answering is
// allowed from any thread. A call dropped without an answer is rejected.
class Invocation {
 public:
  struct State;
  explicit Invocation(std::shared_ptr<State> state) : state_(std::move(state)) {}

  const std::string& command() const;
  // The arguments: always a JSON object (empty when none were given), each
  // member once.
  const ::json::Value& args() const;
  const std::string& window_label() const;

  void resolve(std::string result_json) const;
  void reject(std::string error_text) const;
  void answer(Reply reply) const;
  bool answered() const;

  // The framework's text for an argument that is missing or that its reader
  // refused; the caller rejects the call with it before the command runs.
  std::string argument_error(std::string_view key, std::string_view reason) const;

 private:
  std::shared_ptr<State> state_;
};

// The framework's text for a command name that the handler did not take.
std::string command_not_found_text(std::string_view command);

// The command handler: takes the call and returns true when the name is one of
// the application's commands (it then answers now or later), false otherwise.
using CommandHandler = std::function<bool(App&, Invocation)>;

// Why a blocking task did not complete normally.
struct TaskFailure {
  std::uint64_t id = 0;
  std::optional<std::string> message;  // the exception's text, when it had one; the reason when not started
  bool cancelled = false;
  bool not_started = false;  // no thread could be started for it

  // "task 7 panicked with message \"…\"", "task 7 panicked", "task 7 was cancelled",
  // or the text of a task that could not be started
  std::string text() const;
};

template <class T>
using TaskResult = std::expected<T, TaskFailure>;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // These may be called from any thread; they run on the main thread.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
};

class WindowEvent {
 public:
  enum class Kind { CloseRequested, Focused, Unfocused, Resized, Destroyed };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // Keeps the window open; only a close request can be prevented.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  Kind kind_;
  bool prevented_ = false;
};

// Tray menus are values: built on any thread, carried out on the main thread
// when they are given to an icon.
struct MenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;  // shown beside the entry

  static MenuEntry item(std::string id, std::string text, bool enabled = true,
                        std::optional<Accelerator> accelerator = std::nullopt);
  static MenuEntry check(std::string id, std::string text, bool enabled, bool checked,
                         std::optional<Accelerator> accelerator = std::nullopt);
  static MenuEntry separator();
  bool operator==(const MenuEntry&) const = default;
};

struct Menu {
  std::vector<MenuEntry> entries;
  bool operator==(const Menu&) const = default;
};

struct MenuEvent {
  std::string id;
};

enum class MouseButton { Left, Right, Middle };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // These may be called from any thread; they run on the main thread and the
  // caller waits for them.
  virtual Result<void> set_menu(Menu menu) = 0;
  virtual Result<void> set_tooltip(std::string text) = 0;
  virtual Result<void> set_icon(Image image) = 0;
};

struct TrayIconOptions {
  std::string id;
  Image icon;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  std::function<void(App&, const MenuEvent&)> on_menu_event;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

struct Notification {
  std::string title;
  std::string body;
  bool operator==(const Notification&) const = default;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
  std::string title;
  std::optional<std::string> default_path;  // a proposed file name, or a path
  std::vector<FileFilter> filters;
  bool multiple = false;  // open dialogs only
};

// The open dialog yields the chosen paths (one unless `multiple`), the save
// dialog one path; a cancelled dialog yields nothing.
using OpenDialogCallback = std::function<void(std::optional<std::vector<std::string>>)>;
using SaveDialogCallback = std::function<void(std::optional<std::string>)>;

using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHook = std::function<void(App&, Window&, WindowEvent&)>;
using SingleInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;

// An event that no page may miss: while no page listens for it (a window whose
// page was never made), its last payload is held and handed to the first
// listener that registers for it; an event named in `dropped_by` drops it, as
// that event would have undone it on a page.
struct HeldEvent {
  std::string event;
  std::vector<std::string> dropped_by;
};

// The application's plug-ins and hooks, registered before it is built.
struct Builder {
  std::optional<SingleInstanceCallback> single_instance;
  std::optional<std::vector<std::string>> autostart_args;
  bool notifications = false;
  bool dialogs = false;
  std::optional<ShortcutHandler> global_shortcuts;
  SetupHook setup;
  WindowEventHook window_event;
  CommandHandler commands;
  std::vector<HeldEvent> held_events;

  Builder& with_single_instance(SingleInstanceCallback callback);
  Builder& with_autostart(std::vector<std::string> launch_args);
  Builder& with_notifications();
  Builder& with_dialogs();
  Builder& with_global_shortcuts(ShortcutHandler handler);
  Builder& on_setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& invoke_handler(CommandHandler handler);
  Builder& hold_event(std::string event, std::vector<std::string> dropped_by = {});
};

class App {
 public:
  virtual ~App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  virtual const Context& context() const = 0;
  const PackageInfo& package_info() const { return context().package_info; }
  const std::optional<Image>& default_window_icon() const { return context().default_window_icon; }

  // Runs the event loop on the calling thread: creates the configured windows
  // (hidden or shown as configured), runs the setup hook, then dispatches
  // until exit() is called. Returns the exit code; a setup error is reported
  // and gives 1.
  virtual int run() = 0;
  // Ends the event loop with `code`; any thread.
  virtual void exit(int code) = 0;

  virtual bool is_main_thread() const = 0;
  // Queues `fn` to run on the main thread; fails when the loop has ended.
  virtual Result<void> post(std::function<void()> fn) = 0;

  // Runs `fn` on the main thread and waits for its result (at once when the
  // caller is the main thread). Hold no lock that the main thread may take.
  template <class F>
  auto run_on_main_thread(F&& fn) -> Result<std::invoke_result_t<F&>>;

  // Managed state, one value per type, owned by the application until it ends.
  // Returns false (and keeps the first) when a value of the type is managed.
  template <class T>
  bool manage(std::shared_ptr<T> value);
  template <class T>
  std::shared_ptr<T> try_state() const;

  // The pool for blocking work. A task that ends by an exception is logged.
  // When it cannot start (no thread can be started for it, or the application
  // is ending), the task is dropped and the reason is the error of this call
  // alone; nothing is thrown.
  Result<std::uint64_t> spawn_blocking(std::function<void()> fn);
  template <class F>
  auto spawn_blocking_task(F fn) -> std::future<TaskResult<std::invoke_result_t<F&>>>;
  // Runs `body` on the pool and answers the call with its reply; a failed task
  // answers with the task's failure text.
  void respond_blocking(Invocation call, std::function<Reply()> body);

  // The serial lane: its tasks run one after the other, in the order given, on
  // one thread of their own, so work that waits its turn holds no thread of the
  // pool. Failures as above.
  Result<std::uint64_t> spawn_serial(std::function<void()> fn);
  void respond_serial(Invocation call, std::function<Reply()> body);

  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // Sends an event with a JSON payload to every listener of every page; any thread.
  virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;

  // Tray icons: created on the main thread (a caller elsewhere waits).
  virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconOptions options) = 0;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) const;

  // Global shortcuts (the global-shortcut plug-in). Registration runs on the
  // main thread; a combination that is taken, by us or by another program, is refused.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  virtual Result<void> unregister_all_shortcuts() = 0;

  // Notifications (the notification plug-in); any thread, never blocks long.
  virtual Result<void> notify(const Notification& notification) = 0;

  // Start with the system (the autostart plug-in).
  virtual Result<bool> autostart_is_enabled() = 0;
  virtual Result<void> autostart_enable() = 0;
  virtual Result<void> autostart_disable() = 0;

  // File dialogs (the dialog plug-in); the callback runs on the main thread.
  virtual void open_file_dialog(FileDialogOptions options, OpenDialogCallback done) = 0;
  virtual void save_file_dialog(FileDialogOptions options, SaveDialogCallback done) = 0;

 protected:
  App() = default;
  enum class Lane { Pool, Serial };
  // Starts a task; `on_failure` gets the failure when `fn` throws. A task that
  // cannot be started is the error, and `on_failure` is not called.
  virtual Result<std::uint64_t> start_task(Lane lane, std::function<void()> fn,
                                           std::function<void(TaskFailure)> on_failure) = 0;
  void add_tray(std::shared_ptr<TrayIcon> tray);

 private:
  void respond_on(Lane lane, Invocation call, std::function<Reply()> body);

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  mutable std::mutex trays_mutex_;
  std::vector<std::shared_ptr<TrayIcon>> trays_;
};

// --- templates ---

template <class F>
auto App::run_on_main_thread(F&& fn) -> Result<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  }
  auto promise = std::make_shared<std::promise<std::conditional_t<std::is_void_v<R>, int, R>>>();
  auto future = promise->get_future();
  // `fn` is taken by reference: the caller waits until the call ran or was dropped.
  auto posted = post([promise, &fn] {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value(0);
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!posted) return std::unexpected(posted.error());
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::future_error&) {
    // The loop ended and dropped the queued call.
    return fail("the event loop has ended");
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the main-thread call failed");
  }
}

template <class T>
bool App::manage(std::shared_ptr<T> value) {
  std::lock_guard lock(state_mutex_);
  return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
}

template <class T>
std::shared_ptr<T> App::try_state() const {
  std::lock_guard lock(state_mutex_);
  auto it = states_.find(std::type_index(typeid(T)));
  if (it == states_.end()) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

template <class F>
auto App::spawn_blocking_task(F fn) -> std::future<TaskResult<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  auto promise = std::make_shared<std::promise<TaskResult<R>>>();
  auto future = promise->get_future();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto started = start_task(
      Lane::Pool,
      [promise, done, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<R>) {
          fn();
          done->store(true);
          promise->set_value({});
        } else {
          auto value = fn();
          done->store(true);
          promise->set_value(std::move(value));
        }
      },
      [promise, done](TaskFailure failure) {
        if (!done->exchange(true)) promise->set_value(std::unexpected(std::move(failure)));
      });
  if (!started) promise->set_value(std::unexpected(TaskFailure{0, started.error().text(), false, true}));
  return future;
}

}  // namespace desktop
