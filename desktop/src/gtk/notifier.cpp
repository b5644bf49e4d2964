#include <libnotify/notify.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <string>
#include <string_view>

#include "gtk_app.hpp"

namespace desktop::gtk {

namespace {
// A notification server answers at once; past this the call counts as failed.
constexpr auto kAnswerTime = std::chrono::seconds(5);

// Asked for each notification: the server may have been replaced since the last.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

// Only the three characters that start markup: servers differ in the entities
// they know (GNOME Shell shows "&#39;" as it is), and these three every one reads.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
}  // namespace

Notifier::Notifier(std::string app_name) : state_(std::make_shared<State>()) {
  state_->app_name = std::move(app_name);
  thread_ = std::thread([state = state_] { loop(state); });
}

Notifier::~Notifier() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->cv.notify_all();
  // A call that hangs in a server is left to the process's end.
  if (state_->cv.wait_for(lock, std::chrono::seconds(1), [this] { return state_->finished; })) {
    lock.unlock();
    thread_.join();
  } else {
    thread_.detach();
  }
}

Result<void> Notifier::show(const Notification& notification) {
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto answer = done->get_future();
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back({notification, done});
  }
  state_->cv.notify_all();
  if (answer.wait_for(kAnswerTime) != std::future_status::ready) {
    return fail("the notification server did not answer");
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail("notifications have ended");
  }
}

void Notifier::loop(const std::shared_ptr<State>& state) {
  // libnotify's D-Bus objects belong to this thread's own context.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const bool ready = notify_is_initted() || notify_init(state->app_name.c_str());
  for (;;) {
    Job job;
    {
      std::unique_lock lock(state->mutex);
      state->cv.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      if (state->stopping) break;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    if (!ready) {
      job.done->set_value(fail("notifications are not available"));
      continue;
    }
    // Every text we send is plain. The summary is plain text to every server;
    // the body is markup to those that say so, and is escaped for them.
    const std::string body =
        server_reads_body_markup() ? escape_markup(job.notification.body) : job.notification.body;
    NotifyNotification* n = notify_notification_new(job.notification.title.c_str(), body.c_str(), nullptr);
    notify_notification_set_app_name(n, state->app_name.c_str());
    GError* error = nullptr;
    if (notify_notification_show(n, &error)) {
      job.done->set_value({});
    } else {
      job.done->set_value(fail(error != nullptr ? error->message : "the notification was not shown"));
      g_clear_error(&error);
    }
    g_object_unref(n);
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  if (ready) notify_uninit();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  std::lock_guard lock(state->mutex);
  state->finished = true;
  state->cv.notify_all();
}

}  // namespace desktop::gtk
