// The base of the framework's implementations (the GTK application and the
// headless double): the main-thread queue, the pool, the page bridge's routing
// and permission checks, event listeners, the registry of global shortcuts and
// the hooks. Code above the framework uses App, not this.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app.hpp"

namespace desktop {

class BlockingPool;

Invocation make_invocation(std::string command, ::json::Value args, std::string window,
                           std::function<void(Reply)> respond);

// Functions waiting for the main thread. Once closed, it takes nothing more
// and drops what it holds, so that callers waiting for a result are released.
class MainQueue {
 public:
  // False when closed; `was_empty` tells whether a wake-up is needed.
  bool push(std::function<void()> fn, bool& was_empty);
  // Runs what was queued when it was called; returns how many ran.
  std::size_t run_pending();
  void close();
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool closed_ = false;
};

class AppCore : public App {
 public:
  ~AppCore() override;

  const Context& context() const override { return context_; }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_.load(); }
  Result<void> post(std::function<void()> fn) override;
  Result<void> emit(std::string_view event, std::string payload_json) override;
  Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconOptions options) override;
  Result<void> register_shortcut(const Shortcut& shortcut) override;
  Result<void> unregister_all_shortcuts() override;

  // A message from the page of `window`: the JSON text {"cmd": …, "args": {…}}.
  // `respond` is called exactly once, possibly on another thread.
  void handle_page_message(const std::string& window, std::string_view message,
                           std::function<void(Reply)> respond);

 protected:
  AppCore(Builder builder, Context context);

  Result<std::uint64_t> start_task(Lane lane, std::function<void()> fn,
                                   std::function<void(TaskFailure)> on_failure) override;
  // Starts the detached thread of a pool or lane worker; a failure is the
  // system's reason. The headless double can make it fail.
  virtual Result<void> start_thread(std::function<void()> body);

  void become_main_thread() { main_thread_.store(std::this_thread::get_id()); }
  std::size_t run_queued() { return queue_.run_pending(); }
  // Drops queued calls and stops taking new ones; the loop has ended.
  void close_queue() { queue_.close(); }
  bool queue_empty() const { return queue_.empty(); }
  // Stops the pool; waits for running tasks. Call before members they use go away.
  // Tasks given to it from then on (a running task may start one) are refused.
  void stop_pool();

  // Something was queued for the main thread.
  virtual void wake_main() = 0;
  // Hands an event to the listeners of one window's page (main thread).
  virtual void deliver_event(const std::string& window, const std::string& event,
                             const std::string& payload_json) = 0;
  // Tray icon and shortcut work of the platform (main thread).
  virtual Result<std::shared_ptr<TrayIcon>> make_tray_icon(TrayIconOptions options) = 0;
  virtual Result<void> grab_shortcut(const Shortcut& shortcut) = 0;
  virtual void release_shortcut(const Shortcut& shortcut) = 0;

  // Calls the hooks (main thread).
  Result<void> run_setup();
  void window_event(Window& window, WindowEvent& event);
  void shortcut_event(const Accelerator& keys, ShortcutState state);
  void second_instance(std::vector<std::string> args, std::string cwd);
  // The page of `window` went away with its listeners.
  void page_unloaded(const std::string& window);
  // The page of `window` is being made: until page_settled, events that none of
  // its listeners takes are kept (a few) and handed to its listeners as they
  // register, so that what was sent while it loaded is not lost.
  void page_starting(const std::string& window);
  void page_settled(const std::string& window);

  Result<void> require(bool registered, std::string_view plugin) const;
  std::vector<Shortcut> registered_shortcuts() const;

  Builder builder_;
  Context context_;

 private:
  void framework_command(const Invocation& call);
  void deliver_to_listeners(const std::string& event, const std::string& payload_json,
                            const std::string* only_window);

  struct Listener {
    std::string window;
    std::string event;
    std::int64_t id;
  };

  std::atomic<std::thread::id> main_thread_;
  MainQueue queue_;
  // Lives as long as this object, so that a task still running while it ends
  // reaches a pool that refuses it, never a pool being taken away.
  const std::unique_ptr<BlockingPool> pool_;
  struct KeptEvent {
    std::string window;
    std::string event;
    std::string payload_json;
  };

  std::vector<Listener> listeners_;          // main thread only
  std::vector<std::string> starting_pages_;  // main thread only
  std::vector<KeptEvent> kept_events_;       // main thread only
  // Held events by name, their last payload (main thread only).
  std::map<std::string, std::string, std::less<>> held_;
  mutable std::mutex shortcuts_mutex_;
  std::vector<Shortcut> shortcuts_;  // written on the main thread
};

}  // namespace desktop
