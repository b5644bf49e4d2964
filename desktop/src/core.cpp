/*
 * AppCore is the platform-neutral core of a desktop app. It queues calls for the main thread in a
 * MainQueue, runs background work on a BlockingPool and answers JSON bridge messages from pages.
 * handle_page_message parses a message into an Invocation; commands starting with "plugin:" pass a
 * per-window permission check and go to framework_command, and every other command goes to the
 * builder's commands callback. Events from emit and from page emits pass through
 * deliver_to_listeners, which sends them to windows that listen, holds the latest payload of
 * configured held events and keeps events for pages still loading. Tray icons and shortcuts are
 * changed inside run_on_main_thread, and shortcuts_mutex_ guards shortcuts_.
 */
#include "desktop/core.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "json.hpp"
#include "pool.hpp"

namespace desktop {

// Returns false once the queue is closed, and fn is then not queued. was_empty reports whether
// this push found no pending calls, which lets post wake the main loop once per batch.
bool MainQueue::push(std::function<void()> fn, bool& was_empty) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  was_empty = items_.empty();
  items_.push_back(std::move(fn));
  return true;
}

std::size_t MainQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // The whole deque is swapped out under the lock and run unlocked. A call that posts more work
    // therefore lands in items_ for the next run, and no call holds mutex_ while it runs.
    batch.swap(items_);
  }
  for (auto& fn : batch) {
    // A throwing call is logged and the rest of the batch still runs.
    try {
      fn();
    } catch (const std::exception& e) {
      spdlog::error("desktop: a main-thread call failed: {}", e.what());
    } catch (...) {
      spdlog::error("desktop: a main-thread call failed");
    }
  }
  // The count includes calls that threw.
  return batch.size();
}

void MainQueue::close() {
  // The pending calls are moved here and destroyed when this scope ends, after the lock is
  // released. A destructor of captured state that pushes again then finds the queue closed instead
  // of blocking on mutex_.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    // From now on every push fails, and calls still queued are dropped without running.
    closed_ = true;
    dropped.swap(items_);
  }
}

bool MainQueue::empty() const {
  std::lock_guard lock(mutex_);
  return items_.empty();
}

AppCore::AppCore(Builder builder, Context context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      main_thread_(std::this_thread::get_id()),
      pool_(std::make_unique<BlockingPool>(64, std::chrono::seconds(10), [this](std::function<void()> body) {
        return start_thread(std::move(body));
      })) {}

AppCore::~AppCore() { stop_pool(); }

void AppCore::stop_pool() { pool_->stop(); }

Result<std::uint64_t> AppCore::start_task(Lane lane, std::function<void()> fn,
                                          std::function<void(TaskFailure)> on_failure) {
  // Lane::Serial goes to spawn_serial; every other lane goes to spawn.
  if (lane == Lane::Serial) return pool_->spawn_serial(std::move(fn), std::move(on_failure));
  return pool_->spawn(std::move(fn), std::move(on_failure));
}

Result<void> AppCore::start_thread(std::function<void()> body) {
  return start_detached_thread(std::move(body));
}

Result<void> AppCore::post(std::function<void()> fn) {
  bool was_empty = false;
  if (!queue_.push(std::move(fn), was_empty)) return fail("the event loop has ended");
  // Only the push that finds the queue empty wakes the loop. Later pushes share that wake because
  // run_pending takes every queued call at once.
  if (was_empty) wake_main();
  return {};
}

Result<void> AppCore::require(bool registered, std::string_view plugin) const {
  if (registered) return {};
  return fail(fmt::format("the {} plug-in is not registered", plugin));
}

namespace {

// Events kept for a page while it loads, at most.
constexpr std::ptrdiff_t kMaxKeptEvents = 32;

// Accepts non-empty ASCII letters, digits and - / : _ only. For example "file:dropped" passes and
// "a b" fails. The cast to unsigned char keeps bytes above 127 a valid isalnum argument.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// File names are bytes; the page takes only UTF-8 text.
bool valid_utf8(std::string_view text) { return json::is_valid(json::quote(text)); }

// An empty optional becomes the JSON literal null, and a path becomes a quoted JSON string.
std::string null_or_path(const std::optional<std::string>& path) {
  return path ? json::quote(*path) : "null";
}

// Missing or null options give default options. Each get_* result is an error for a wrong type and
// empty for a missing key, so a missing title becomes "" and a missing multiple becomes false.
Result<FileDialogOptions> dialog_options(const json::Value& args) {
  FileDialogOptions options;
  const json::Value* o = args.find("options");
  if (o == nullptr || o->is_null()) return options;
  if (o->as_object() == nullptr) return fail("`options` must be an object");
  auto title = json::get_string(*o, "title");
  auto path = json::get_string(*o, "defaultPath");
  auto multiple = json::get_bool(*o, "multiple");
  if (!title) return std::unexpected(title.error());
  if (!path) return std::unexpected(path.error());
  if (!multiple) return std::unexpected(multiple.error());
  options.title = title->value_or("");
  // default_path stays optional; the dialog code uses it only when set.
  options.default_path = *path;
  options.multiple = multiple->value_or(false);
  const json::Value* filters = o->find("filters");
  if (filters == nullptr || filters->is_null()) return options;
  if (filters->as_array() == nullptr) return fail("`filters` must be a list");
  for (const json::Value& item : *filters->as_array()) {
    if (item.as_object() == nullptr) return fail("a filter must be an object");
    auto name = json::get_string(item, "name");
    if (!name) return std::unexpected(name.error());
    // A filter without a name gets an empty name.
    FileFilter filter{name->value_or(""), {}};
    const json::Value* extensions = item.find("extensions");
    if (extensions != nullptr && !extensions->is_null()) {
      if (extensions->as_array() == nullptr) return fail("`extensions` must be a list");
      for (const json::Value& ext : *extensions->as_array()) {
        // One non-string extension fails the whole options object.
        if (ext.as_string() == nullptr) return fail("an extension must be a string");
        filter.extensions.push_back(*ext.as_string());
      }
    }
    options.filters.push_back(std::move(filter));
  }
  return options;
}

}  // namespace

// The message must be an object like {"cmd":"plugin:app|name","args":{...}}. Every early return
// answers through respond exactly once, and the remaining paths hand respond to the Invocation.
void AppCore::handle_page_message(const std::string& window, std::string_view message,
                                  std::function<void(Reply)> respond) {
  auto root = ::json::parse(message);
  if (!root || root->as_object() == nullptr) {
    respond(std::unexpected(std::string("malformed bridge message")));
    return;
  }
  auto cmd = json::get_string(*root, "cmd");
  // cmd must be present, a string and non-empty.
  if (!cmd || !cmd->has_value() || (*cmd)->empty()) {
    respond(std::unexpected(std::string("malformed bridge message: no command name")));
    return;
  }
  // Missing or null args become an empty object, so handlers can look up keys without a null
  // check.
  json::Value args = json::Value::Object{};
  if (const json::Value* given = root->find("args"); given != nullptr && !given->is_null()) {
    if (given->as_object() == nullptr) {
      respond(std::unexpected(fmt::format("the arguments of command {} must be an object", **cmd)));
      return;
    }
    args = *given;
  }
  Invocation call = make_invocation(std::move(**cmd), std::move(args), window, std::move(respond));
  if (call.command().starts_with("plugin:")) {
    // The permission check uses both the command and the label of the window that sent it.
    if (!context_.permissions.allows(call.command(), window)) {
      call.reject(fmt::format("{} not allowed on window \"{}\"", call.command(), window));
      return;
    }
    framework_command(call);
    return;
  }
  // The builder callback returns true when it handled the call. With no callback, or on false, the
  // call is rejected as not found.
  if (builder_.commands && builder_.commands(*this, call)) return;
  call.reject(command_not_found_text(call.command()));
}

// Dispatches on the command string, and each branch resolves or rejects the call once. The dialog
// branches answer later, from the dialog callback.
void AppCore::framework_command(const Invocation& call) {
  const json::Value& args = call.args();
  const std::string& cmd = call.command();
  auto bad_args = [&](const Error& e) {
    call.reject(fmt::format("invalid args for command {}: {}", cmd, e.text()));
  };

  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    auto event = json::get_string(args, "event");
    // listen carries the id as "handler" and unlisten as "eventId"; both are stored as the
    // listener id.
    auto id = json::get_integer(args, cmd == "plugin:event|listen" ? "handler" : "eventId");
    if (!event) return bad_args(event.error());
    if (!id) return bad_args(id.error());
    if (!event->has_value() || !valid_event_name(**event))
      return bad_args(Error{"`event` must be an event name"});
    if (!id->has_value()) return bad_args(Error{"a listener id is required"});
    const std::string& window = call.window_label();
    // A listener is identified by window, event and id together. Listening twice with the same
    // triple stores one entry, but both requests resolve with the id.
    auto same = [&](const Listener& l) { return l.window == window && l.event == **event && l.id == **id; };
    if (cmd == "plugin:event|listen") {
      if (std::none_of(listeners_.begin(), listeners_.end(), same))
        listeners_.push_back({window, **event, **id});
      call.resolve(std::to_string(**id));
      // The page holds the handler before it asks: what came while it loaded goes now.
      std::vector<KeptEvent> due;
      // Events kept for this window and event are moved out and delivered in the order they were
      // kept.
      std::erase_if(kept_events_, [&](KeptEvent& k) {
        if (k.window != window || k.event != **event) return false;
        due.push_back(std::move(k));
        return true;
      });
      for (const KeptEvent& k : due) deliver_event(k.window, k.event, k.payload_json);
      // held_ is keyed by event only, so the first window to listen takes the held payload and
      // later listeners do not get it.
      if (auto held = held_.find(**event); held != held_.end()) {
        deliver_event(window, held->first, held->second);
        held_.erase(held);
      }
      return;
    }
    // Unlisten for an unknown triple changes nothing and still resolves null.
    std::erase_if(listeners_, same);
    return call.resolve("null");
  }
  if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
    auto event = json::get_string(args, "event");
    if (!event) return bad_args(event.error());
    if (!event->has_value() || !valid_event_name(**event))
      return bad_args(Error{"`event` must be an event name"});
    std::string payload = "null";
    // A missing payload is sent as null; a given one is written back to JSON text.
    if (const json::Value* given = args.find("payload")) payload = json::write(*given);
    if (cmd == "plugin:event|emit") {
      // emit reaches every listening window; emit_to passes the target label, which also skips
      // held and kept handling.
      deliver_to_listeners(**event, payload, nullptr);
    } else {
      auto target = json::get_string(args, "target");
      if (!target) return bad_args(target.error());
      if (!target->has_value()) return bad_args(Error{"`target` must be a window label"});
      deliver_to_listeners(**event, payload, &**target);
    }
    return call.resolve("null");
  }
  if (cmd == "plugin:dialog|open" || cmd == "plugin:dialog|save") {
    if (auto ok = require(builder_.dialogs, "dialog"); !ok) return call.reject(ok.error().text());
    auto options = dialog_options(args);
    if (!options) return bad_args(options.error());
    if (cmd == "plugin:dialog|save") {
      // call is captured by value, so the dialog can answer after framework_command has returned.
      save_file_dialog(std::move(*options), [call](std::optional<std::string> path) {
        // A cancelled save resolves null; a path that is not UTF-8 is rejected instead.
        if (path && !valid_utf8(*path)) return call.reject("the chosen path is not valid UTF-8");
        call.resolve(null_or_path(path));
      });
      return;
    }
    // multiple is read before options is moved into the dialog.
    const bool multiple = options->multiple;
    open_file_dialog(std::move(*options), [call, multiple](std::optional<std::vector<std::string>> paths) {
      if (!paths) return call.resolve("null");
      std::string out;
      for (const std::string& p : *paths) {
        // One path that is not UTF-8 rejects the whole answer.
        if (!valid_utf8(p)) return call.reject("the chosen path is not valid UTF-8");
        out += (out.empty() ? "" : ",") + json::quote(p);
      }
      // With multiple the answer is an array, for example ["/a","/b"]. Otherwise it is the first
      // path, or null.
      if (multiple) return call.resolve("[" + out + "]");
      call.resolve(paths->empty() ? "null" : json::quote(paths->front()));
    });
    return;
  }
  if (cmd == "plugin:app|name") return call.resolve(json::quote(context_.package_info.name));
  if (cmd == "plugin:app|version") return call.resolve(json::quote(context_.package_info.version.text()));
  if (cmd == "plugin:app|identifier") return call.resolve(json::quote(context_.config.identifier));
  if (cmd == "plugin:app|framework_version") return call.resolve(json::quote("1.0.0"));
  // Reached by plugin commands that passed the permission check but have no branch here.
  call.reject(fmt::format("{} is not available", cmd));
}

// The name and payload are checked on the caller's thread, and delivery is posted to the main
// queue. The event is copied into a string because the view may not outlive the call. The call
// fails once the loop has ended.
Result<void> AppCore::emit(std::string_view event, std::string payload_json) {
  if (!valid_event_name(event)) return fail(fmt::format("invalid event name \"{}\"", event));
  if (!json::is_valid(payload_json)) return fail(fmt::format("the payload of event {} is not JSON", event));
  return post([this, event = std::string(event), payload = std::move(payload_json)] {
    deliver_to_listeners(event, payload, nullptr);
  });
}

void AppCore::deliver_to_listeners(const std::string& event, const std::string& payload_json,
                                   const std::string* only_window) {
  // An event listed in a held event's dropped_by clears that held payload. For example, if "ready"
  // is dropped by "reset", emitting "reset" forgets a stored "ready" payload.
  for (const HeldEvent& held : builder_.held_events) {
    if (std::find(held.dropped_by.begin(), held.dropped_by.end(), event) != held.dropped_by.end())
      held_.erase(held.event);
  }
  // The windows are deduplicated, so a window with several listeners for the event gets one
  // dispatch.
  std::vector<std::string> windows;
  for (const Listener& l : listeners_) {
    if (l.event != event || (only_window != nullptr && l.window != *only_window)) continue;
    if (std::find(windows.begin(), windows.end(), l.window) == windows.end()) windows.push_back(l.window);
  }
  for (const std::string& window : windows) deliver_event(window, event, payload_json);
  // Holding applies only to broadcasts; emit_to never holds.
  const bool held =
      only_window == nullptr && std::any_of(builder_.held_events.begin(), builder_.held_events.end(),
                                            [&](const HeldEvent& h) { return h.event == event; });
  if (held) {
    // Taken now, or held (the last one) for the first page that listens, which
    // may also be a page still loading: it is not kept a second time below.
    if (windows.empty()) {
      // insert_or_assign keeps only the latest payload; an older held one is replaced.
      held_.insert_or_assign(event, payload_json);
    } else {
      held_.erase(event);
    }
    return;
  }
  // A non-held event is also kept for each starting page that had no listener. Kept events are
  // capped at kMaxKeptEvents per window: the 33rd is dropped, not the oldest.
  for (const std::string& window : starting_pages_) {
    if ((only_window != nullptr && window != *only_window) ||
        std::find(windows.begin(), windows.end(), window) != windows.end()) {
      continue;
    }
    const auto kept = std::count_if(kept_events_.begin(), kept_events_.end(),
                                    [&](const KeptEvent& k) { return k.window == window; });
    if (kept < kMaxKeptEvents) kept_events_.push_back({window, event, payload_json});
  }
}

void AppCore::page_starting(const std::string& window) {
  // Adding a window that is already starting is a no-op.
  if (std::find(starting_pages_.begin(), starting_pages_.end(), window) == starting_pages_.end())
    starting_pages_.push_back(window);
}

void AppCore::page_settled(const std::string& window) {
  std::erase(starting_pages_, window);
  // Events still kept are discarded; they reach a page only if it listens while starting.
  std::erase_if(kept_events_, [&](const KeptEvent& k) { return k.window == window; });
}

void AppCore::page_unloaded(const std::string& window) {
  // Kept events and held payloads are left as they are.
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

Result<std::shared_ptr<TrayIcon>> AppCore::create_tray_icon(TrayIconOptions options) {
  // options is captured by reference. The lambda's result is returned from run_on_main_thread, so
  // it has run by then.
  auto made = run_on_main_thread([&]() -> Result<std::shared_ptr<TrayIcon>> {
    if (options.id.empty()) return fail("a tray icon needs an id");
    if (tray_by_id(options.id)) return fail(fmt::format("a tray icon with the id \"{}\" exists", options.id));
    auto tray = make_tray_icon(std::move(options));
    // The icon is added only when it was made; a failure is returned as is.
    if (tray) add_tray(*tray);
    return tray;
  });
  // The outer error comes from run_on_main_thread, the inner one from the lambda.
  if (!made) return std::unexpected(made.error());
  return *made;
}

Result<void> AppCore::register_shortcut(const Shortcut& shortcut) {
  if (auto ok = require(builder_.global_shortcuts.has_value(), "global-shortcut"); !ok) return ok;
  auto done = run_on_main_thread([&]() -> Result<void> {
    {
      std::lock_guard lock(shortcuts_mutex_);
      // A registered Shortcut equal to this one is a duplicate, compared with ==.
      if (std::find(shortcuts_.begin(), shortcuts_.end(), shortcut) != shortcuts_.end()) {
        return fail(fmt::format("{} is already registered", shortcut.keys.text()));
      }
    }
    // The lock is not held during the grab. The shortcut is recorded only after a successful grab,
    // so a failed grab leaves shortcuts_ unchanged.
    if (auto grabbed = grab_shortcut(shortcut); !grabbed) return grabbed;
    std::lock_guard lock(shortcuts_mutex_);
    shortcuts_.push_back(shortcut);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return *done;
}

Result<void> AppCore::unregister_all_shortcuts() {
  if (auto ok = require(builder_.global_shortcuts.has_value(), "global-shortcut"); !ok) return ok;
  return run_on_main_thread([&] {
    std::vector<Shortcut> all;
    {
      std::lock_guard lock(shortcuts_mutex_);
      // The list is emptied under the lock, and each key is released outside it.
      all.swap(shortcuts_);
    }
    for (const Shortcut& s : all) release_shortcut(s);
  });
}

std::vector<Shortcut> AppCore::registered_shortcuts() const {
  std::lock_guard lock(shortcuts_mutex_);
  // Returns a copy, so the caller needs no lock.
  return shortcuts_;
}

void AppCore::shortcut_event(const Accelerator& keys, ShortcutState state) {
  std::optional<Shortcut> found;
  {
    std::lock_guard lock(shortcuts_mutex_);
    for (const Shortcut& s : shortcuts_) {
      // The last entry with these keys wins.
      if (s.keys == keys) found = s;
    }
  }
  // The callback runs outside shortcuts_mutex_, so it may register or unregister shortcuts.
  if (found && builder_.global_shortcuts) (*builder_.global_shortcuts)(*this, *found, state);
}

Result<void> AppCore::run_setup() {
  // Without a setup callback, setup succeeds.
  if (!builder_.setup) return {};
  return builder_.setup(*this);
}

void AppCore::window_event(Window& window, WindowEvent& event) {
  if (builder_.window_event) builder_.window_event(*this, window, event);
}

void AppCore::second_instance(std::vector<std::string> args, std::string cwd) {
  if (builder_.single_instance) (*builder_.single_instance)(*this, std::move(args), std::move(cwd));
}

}  // namespace desktop
