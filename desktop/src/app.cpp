// The parts of the framework's interface that every implementation shares.
#include "desktop/app.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "json.hpp"

namespace desktop {

// Held by shared_ptr, so every copy of an Invocation sees one command, one callback and one
// answered flag.
struct Invocation::State {
  std::string command;
  ::json::Value args;
  std::string window;
  std::function<void(Reply)> respond;
  // exchange(true) lets only the first of answer() and the destructor call respond, even when they
  // run on different threads.
  std::atomic<bool> answered{false};

  // Runs when the last copy of the Invocation is gone. If nobody answered, the caller receives an
  // error instead of waiting forever.
  ~State() {
    if (!answered.exchange(true)) respond(std::unexpected(fmt::format("command {} did not answer", command)));
  }
};

Invocation make_invocation(std::string command, ::json::Value args, std::string window,
                           std::function<void(Reply)> respond) {
  auto state = std::make_shared<Invocation::State>();
  state->command = std::move(command);
  state->args = std::move(args);
  state->window = std::move(window);
  state->respond = std::move(respond);
  return Invocation(std::move(state));
}

const std::string& Invocation::command() const { return state_->command; }
const ::json::Value& Invocation::args() const { return state_->args; }
const std::string& Invocation::window_label() const { return state_->window; }

void Invocation::resolve(std::string result_json) const { answer(std::move(result_json)); }
void Invocation::reject(std::string error_text) const { answer(std::unexpected(std::move(error_text))); }

// Later answers are dropped. A successful payload that json::is_valid rejects is turned into an
// error before respond sees it, and the flag is already set by then.
void Invocation::answer(Reply reply) const {
  if (state_->answered.exchange(true)) return;
  if (reply && !json::is_valid(*reply)) {
    reply = std::unexpected(fmt::format("command {} answered with invalid JSON", state_->command));
  }
  state_->respond(std::move(reply));
}

bool Invocation::answered() const { return state_->answered.load(); }

std::string Invocation::argument_error(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, state_->command, reason);
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("command {} not found", command);
}

// Checks run in order: not_started returns the message unchanged (empty if there is none), then
// cancelled, then a panic without a message, then a panic whose message goes through json::quote.
std::string TaskFailure::text() const {
  if (not_started) return message.value_or("");
  if (cancelled) return fmt::format("task {} was cancelled", id);
  if (!message) return fmt::format("task {} panicked", id);
  return fmt::format("task {} panicked with message {}", id, json::quote(*message));
}

MenuEntry MenuEntry::item(std::string id, std::string text, bool enabled,
                          std::optional<Accelerator> accelerator) {
  return MenuEntry{Kind::Item, std::move(id), std::move(text), enabled, false, accelerator};
}

MenuEntry MenuEntry::check(std::string id, std::string text, bool enabled, bool checked,
                           std::optional<Accelerator> accelerator) {
  return MenuEntry{Kind::Check, std::move(id), std::move(text), enabled, checked, accelerator};
}

// A separator has no id or text and is marked enabled.
MenuEntry MenuEntry::separator() { return MenuEntry{Kind::Separator, {}, {}, true, false, std::nullopt}; }

Builder& Builder::with_single_instance(SingleInstanceCallback callback) {
  single_instance = std::move(callback);
  return *this;
}
Builder& Builder::with_autostart(std::vector<std::string> launch_args) {
  autostart_args = std::move(launch_args);
  return *this;
}
Builder& Builder::with_notifications() {
  notifications = true;
  return *this;
}
Builder& Builder::with_dialogs() {
  dialogs = true;
  return *this;
}
Builder& Builder::with_global_shortcuts(ShortcutHandler handler) {
  global_shortcuts = std::move(handler);
  return *this;
}
Builder& Builder::on_setup(SetupHook hook) {
  setup = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  window_event = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  commands = std::move(handler);
  return *this;
}
// Appends each call, and repeated events are kept as separate entries.
Builder& Builder::hold_event(std::string event, std::vector<std::string> dropped_by) {
  held_events.push_back({std::move(event), std::move(dropped_by)});
  return *this;
}

// Passes no failure callback, so a failure inside the task reaches no caller.
Result<std::uint64_t> App::spawn_blocking(std::function<void()> fn) {
  return start_task(Lane::Pool, std::move(fn), nullptr);
}

Result<std::uint64_t> App::spawn_serial(std::function<void()> fn) {
  return start_task(Lane::Serial, std::move(fn), nullptr);
}

void App::respond_blocking(Invocation call, std::function<Reply()> body) {
  respond_on(Lane::Pool, std::move(call), std::move(body));
}

void App::respond_serial(Invocation call, std::function<Reply()> body) {
  respond_on(Lane::Serial, std::move(call), std::move(body));
}

// Both lambdas copy call and share its state. The body answers on success, the failure callback
// rejects, and whichever comes second is ignored.
void App::respond_on(Lane lane, Invocation call, std::function<Reply()> body) {
  auto started = start_task(
      lane, [call, body = std::move(body)] { call.answer(body()); },
      [call](TaskFailure failure) { call.reject(failure.text()); });
  // When the task cannot even be started, the reply is an immediate rejection with start_task's
  // error.
  if (!started) call.reject(started.error().text());
}

// Scans under trays_mutex_ and returns the first tray whose id matches, or nullptr when none does.
std::shared_ptr<TrayIcon> App::tray_by_id(std::string_view id) const {
  std::lock_guard lock(trays_mutex_);
  for (const auto& tray : trays_) {
    if (tray->id() == id) return tray;
  }
  return nullptr;
}

void App::add_tray(std::shared_ptr<TrayIcon> tray) {
  std::lock_guard lock(trays_mutex_);
  trays_.push_back(std::move(tray));
}

}  // namespace desktop
