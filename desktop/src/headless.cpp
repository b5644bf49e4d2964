/*
 * HeadlessApp implements the application backend without any display: windows and tray icons are
 * plain objects whose state changes run on the main thread through AppCore's queue. It records
 * emitted events, page deliveries, notifications and shown dialogs, and lets a caller inject a
 * failure per operation, queue dialog answers and mark shortcuts as taken. Other methods act as
 * the platform would: page calls, close requests, menu and icon clicks, shortcut presses and
 * second launches. run drives the queue until exit is called, while pump and pump_until let a
 * caller run queued tasks by hand; mutex_ guards the application's shared state and each tray has
 * its own lock.
 */
#include "desktop/headless.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "json.hpp"

namespace desktop {

namespace {

// The outer error means the task could not run on the main thread; otherwise the task's own result
// is returned.
template <class T>
Result<T> flatten(Result<Result<T>> r) {
  if (!r) return std::unexpected(r.error());
  return std::move(*r);
}

}  // namespace

// --- windows ---

HeadlessWindow::HeadlessWindow(HeadlessApp& app, WindowConfig config)
    : app_(app), config_(std::move(config)), visible_(config_.visible) {}

Result<void> HeadlessWindow::show() {
  return flatten(app_.run_on_main_thread([this]() -> Result<void> {
    // With a Show fault set the call fails and visibility stays unchanged.
    if (auto ok = app_.check_fault(Fault::Show); !ok) return ok;
    visible_ = true;
    return {};
  }));
}

Result<void> HeadlessWindow::hide() {
  return flatten(app_.run_on_main_thread([this]() -> Result<void> {
    if (auto ok = app_.check_fault(Fault::Hide); !ok) return ok;
    // Hiding also drops focus, so a hidden window never counts as focused.
    visible_ = false;
    focused_ = false;
    return {};
  }));
}

Result<void> HeadlessWindow::unminimize() {
  return app_.run_on_main_thread([this] { minimized_ = false; });
}

Result<void> HeadlessWindow::set_focus() {
  // Focus follows visibility: focusing a hidden window leaves it unfocused and does not show it.
  return app_.run_on_main_thread([this] { focused_ = visible_; });
}

Result<bool> HeadlessWindow::is_visible() {
  return app_.run_on_main_thread([this] { return visible_; });
}

// --- tray ---

HeadlessTray::HeadlessTray(HeadlessApp& app, TrayIconOptions options)
    : app_(app), options_(std::move(options)) {}

Result<void> HeadlessTray::set_menu(Menu menu) {
  return flatten(app_.run_on_main_thread([&]() -> Result<void> {
    if (auto ok = app_.check_fault(Fault::SetMenu); !ok) return ok;
    // The tray lock is taken inside the main-thread task so readers on other threads see whole
    // values.
    std::lock_guard lock(mutex_);
    options_.menu = std::move(menu);
    return {};
  }));
}

Result<void> HeadlessTray::set_tooltip(std::string text) {
  return flatten(app_.run_on_main_thread([&]() -> Result<void> {
    if (auto ok = app_.check_fault(Fault::SetTooltip); !ok) return ok;
    std::lock_guard lock(mutex_);
    options_.tooltip = std::move(text);
    return {};
  }));
}

Result<void> HeadlessTray::set_icon(Image image) {
  return flatten(app_.run_on_main_thread([&]() -> Result<void> {
    if (auto ok = app_.check_fault(Fault::SetIcon); !ok) return ok;
    std::lock_guard lock(mutex_);
    options_.icon = std::move(image);
    return {};
  }));
}

// Getters return copies taken under the tray's lock.
Menu HeadlessTray::menu() const {
  std::lock_guard lock(mutex_);
  return options_.menu;
}

std::string HeadlessTray::tooltip() const {
  std::lock_guard lock(mutex_);
  return options_.tooltip;
}

Image HeadlessTray::icon() const {
  std::lock_guard lock(mutex_);
  return options_.icon;
}

// --- the application ---

HeadlessApp::HeadlessApp(Builder builder, Context context)
    : AppCore(std::move(builder), std::move(context)) {}

HeadlessApp::~HeadlessApp() {
  // The queue is closed before the pool stops, so nothing new can be posted while workers wind
  // down.
  close_queue();
  stop_pool();
}

Result<void> HeadlessApp::start() {
  become_main_thread();
  // Only configs marked for creation get a window; a repeated label overwrites the earlier entry,
  // so the last one wins.
  for (const WindowConfig& config : context_.config.windows) {
    if (!config.create) continue;
    std::lock_guard lock(mutex_);
    windows_[config.label] = std::make_shared<HeadlessWindow>(*this, config);
  }
  return run_setup();
}

int HeadlessApp::run() {
  // A failed start logs its error, closes the queue and exits with 1 without entering the loop.
  if (auto ok = start(); !ok) {
    spdlog::error("{}", ok.error().text());
    close_queue();
    return 1;
  }
  std::unique_lock lock(mutex_);
  while (!exit_code_) {
    // The lock is released while tasks run so they can take mutex_ or call exit themselves.
    lock.unlock();
    const bool ran = run_queued() > 0;
    lock.lock();
    if (!ran && !exit_code_) {
      // When nothing ran, the loop sleeps up to 50 ms, waking early on exit or on new work.
      wake_.wait_for(lock, std::chrono::milliseconds(50),
                     [this] { return exit_code_.has_value() || !queue_empty(); });
    }
  }
  const int code = *exit_code_;
  lock.unlock();
  close_queue();
  return code;
}

void HeadlessApp::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: exit(2) then exit(3) ends run with 2.
  if (!exit_code_) exit_code_ = code;
  wake_.notify_all();
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void HeadlessApp::wake_main() {
  std::lock_guard lock(mutex_);
  wake_.notify_all();
}

std::size_t HeadlessApp::pump() { return run_queued(); }

// The queue is run and done is checked before the deadline, so even a zero timeout gives one full
// pass; between passes it waits at most 5 ms for new work.
bool HeadlessApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    run_queued();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !queue_empty(); });
  }
}

std::shared_ptr<Window> HeadlessApp::get_window(std::string_view label) { return window(label); }

std::shared_ptr<HeadlessWindow> HeadlessApp::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // Unknown labels give null.
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<HeadlessTray> HeadlessApp::tray(std::string_view id) const {
  // The cast holds because make_tray_icon only creates HeadlessTray objects.
  return std::static_pointer_cast<HeadlessTray>(tray_by_id(id));
}

void HeadlessApp::set_fault(Fault fault, std::string text) {
  std::lock_guard lock(mutex_);
  // A fault stays set, and a second call replaces its text, until clear_fault removes it.
  faults_[fault] = std::move(text);
}

void HeadlessApp::clear_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.erase(fault);
}

Result<void> HeadlessApp::check_fault(Fault fault) const {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(fault);
  if (it == faults_.end()) return {};
  return fail(it->second);
}

Result<void> HeadlessApp::emit(std::string_view event, std::string payload_json) {
  // A fault stops the event before it is sent; the payload is copied before being moved out, and
  // recorded only when AppCore::emit succeeds.
  if (auto ok = check_fault(Fault::Emit); !ok) return ok;
  std::string payload = payload_json;
  auto sent = AppCore::emit(event, std::move(payload_json));
  if (sent) {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), std::move(payload)});
  }
  return sent;
}

std::vector<EmittedEvent> HeadlessApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

void HeadlessApp::deliver_event(const std::string& window, const std::string& event,
                                const std::string& payload_json) {
  std::lock_guard lock(mutex_);
  // Each window keeps its own list, appended in delivery order.
  page_events_[window].push_back({event, payload_json});
}

std::vector<EmittedEvent> HeadlessApp::page_events(const std::string& window) const {
  std::lock_guard lock(mutex_);
  auto it = page_events_.find(window);
  // An unknown window gives an empty list.
  return it == page_events_.end() ? std::vector<EmittedEvent>{} : it->second;
}

Result<void> HeadlessApp::notify(const Notification& notification) {
  // The capability check comes before the fault, so a disabled feature reports that even with a
  // fault set.
  if (auto ok = require(builder_.notifications, "notification"); !ok) return ok;
  if (auto ok = check_fault(Fault::Notify); !ok) return ok;
  std::lock_guard lock(mutex_);
  notifications_.push_back(notification);
  return {};
}

std::vector<Notification> HeadlessApp::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

Result<bool> HeadlessApp::autostart_is_enabled() {
  // Every autostart call needs autostart arguments in the builder, then passes the Autostart fault
  // check.
  if (auto ok = require(builder_.autostart_args.has_value(), "autostart"); !ok)
    return std::unexpected(ok.error());
  if (auto ok = check_fault(Fault::Autostart); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  return autostart_;
}

Result<void> HeadlessApp::autostart_enable() {
  if (auto ok = require(builder_.autostart_args.has_value(), "autostart"); !ok) return ok;
  if (auto ok = check_fault(Fault::Autostart); !ok) return ok;
  std::lock_guard lock(mutex_);
  autostart_ = true;
  return {};
}

Result<void> HeadlessApp::autostart_disable() {
  if (auto ok = require(builder_.autostart_args.has_value(), "autostart"); !ok) return ok;
  if (auto ok = check_fault(Fault::Autostart); !ok) return ok;
  std::lock_guard lock(mutex_);
  autostart_ = false;
  return {};
}

void HeadlessApp::answer_next_dialog(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  // Answers are used in order, one per dialog; a nullopt answer acts as a cancel.
  dialog_answers_.push_back(std::move(paths));
}

std::vector<FileDialogOptions> HeadlessApp::dialogs_shown() const {
  std::lock_guard lock(mutex_);
  return dialogs_shown_;
}

void HeadlessApp::open_file_dialog(FileDialogOptions options, OpenDialogCallback done) {
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    // Every dialog's options are recorded; with no queued answer the dialog reports nullopt.
    dialogs_shown_.push_back(std::move(options));
    if (!dialog_answers_.empty()) {
      answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
  }
  // A dialog answers later, from the main loop.
  if (!post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); })) {
    spdlog::warn("desktop: dialog dropped: the event loop has ended");
  }
}

void HeadlessApp::save_file_dialog(FileDialogOptions options, SaveDialogCallback done) {
  open_file_dialog(std::move(options),
                   [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
                     // A cancel or an empty list gives nullopt; otherwise only the first path is
                     // used.
                     if (!paths || paths->empty()) return done(std::nullopt);
                     done(paths->front());
                   });
}

Result<std::shared_ptr<TrayIcon>> HeadlessApp::make_tray_icon(TrayIconOptions options) {
  if (auto ok = check_fault(Fault::CreateTray); !ok) return std::unexpected(ok.error());
  return std::make_shared<HeadlessTray>(*this, std::move(options));
}

Result<void> HeadlessApp::grab_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Grabbing fails only for keys marked with take_shortcut_elsewhere; a grab is not recorded, and
  // releasing does nothing.
  if (std::find(taken_elsewhere_.begin(), taken_elsewhere_.end(), shortcut.keys) != taken_elsewhere_.end()) {
    return fail(fmt::format("{} is taken by another program", shortcut.keys.text()));
  }
  return {};
}

void HeadlessApp::release_shortcut(const Shortcut&) {}

Result<void> HeadlessApp::start_thread(std::function<void()> body) {
  if (auto ok = check_fault(Fault::ThreadStart); !ok) return ok;
  return AppCore::start_thread(std::move(body));
}

void HeadlessApp::take_shortcut_elsewhere(std::string_view text) {
  auto keys = parse_accelerator(text);
  // Text that does not parse as an accelerator is ignored.
  if (!keys) return;
  std::lock_guard lock(mutex_);
  taken_elsewhere_.push_back(*keys);
}

std::future<Reply> HeadlessApp::page_invoke(std::string command, std::string args_json, std::string window) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  // args_json goes in unquoted, so it must already be JSON: "greet" with {"name":"a"} gives
  // {"cmd":"greet","args":{"name":"a"}}.
  std::string message = fmt::format(R"({{"cmd":{},"args":{}}})", json::quote(command), args_json);
  auto deliver = [this, promise, window = std::move(window), message = std::move(message)] {
    handle_page_message(window, message, [promise](Reply reply) { promise->set_value(std::move(reply)); });
  };
  // The page's calls arrive on the main thread.
  if (is_main_thread()) {
    deliver();
  } else if (!post(deliver)) {
    promise->set_value(std::unexpected(std::string("the event loop has ended")));
  }
  return future;
}

Reply HeadlessApp::page_invoke_wait(std::string command, std::string args_json, std::string window) {
  auto future = page_invoke(std::move(command), std::move(args_json), std::move(window));
  // The future is polled without blocking between queue passes; if the handler never replies, the
  // wait ends with "no answer in time".
  if (!pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
    return std::unexpected(std::string("no answer in time"));
  }
  return future.get();
}

Result<std::int64_t> HeadlessApp::page_listen(std::string event, std::string window) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // Each call takes a fresh id, also when the registration then fails.
    id = next_listener_++;
  }
  auto reply = page_invoke_wait("plugin:event|listen",
                                fmt::format(R"({{"event":{},"handler":{}}})", json::quote(event), id),
                                std::move(window));
  if (!reply) return fail(reply.error());
  return id;
}

// Returns true when a handler prevented the close and the window stays; an unknown label gives
// false.
bool HeadlessApp::request_close(std::string_view label) {
  auto win = window(label);
  if (!win) return false;
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  window_event(*win, event);
  if (event.close_prevented()) return true;
  {
    std::lock_guard lock(mutex_);
    // The local shared pointer keeps the window alive after it leaves the map, so the Destroyed
    // event and page_unloaded still reach it.
    windows_.erase(std::string(label));
  }
  WindowEvent destroyed(WindowEvent::Kind::Destroyed);
  window_event(*win, destroyed);
  page_unloaded(win->label());
  return false;
}

void HeadlessApp::click_menu(std::string_view tray_id, std::string id) {
  auto t = tray(tray_id);
  if (!t) return;
  std::function<void(App&, const MenuEvent&)> handler;
  {
    // The handler is copied under the tray's lock and called after it is released, so it may call
    // set_menu or other tray methods that take the same lock.
    std::lock_guard lock(t->mutex_);
    handler = t->options_.on_menu_event;
  }
  if (handler) handler(*this, MenuEvent{std::move(id)});
}

void HeadlessApp::click_tray_icon(std::string_view tray_id, TrayIconEvent event) {
  auto t = tray(tray_id);
  if (!t) return;
  std::function<void(App&, const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(t->mutex_);
    handler = t->options_.on_icon_event;
  }
  if (handler) handler(*this, event);
}

void HeadlessApp::press_shortcut(std::string_view text, ShortcutState state) {
  auto keys = parse_accelerator(text);
  // Text that does not parse as an accelerator is ignored.
  if (keys) shortcut_event(*keys, state);
}

void HeadlessApp::launch_again(std::vector<std::string> args, std::string cwd) {
  // Acts as if the program were started again with these arguments and working directory.
  second_instance(std::move(args), std::move(cwd));
}

}  // namespace desktop
