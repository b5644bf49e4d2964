#include <libnotify/notify.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "gtk_app.hpp"

namespace desktop::gtk {

namespace {
// A notification server answers at once; past this the call counts as failed.
constexpr auto kAnswerTime = std::chrono::seconds(5);
}  // namespace

Notifier::Notifier(std::string app_name) : app_name_(std::move(app_name)), thread_([this] { loop(); }) {}

Notifier::~Notifier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

Result<void> Notifier::show(const Notification& notification) {
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto answer = done->get_future();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({notification, done});
  }
  cv_.notify_all();
  if (answer.wait_for(kAnswerTime) != std::future_status::ready) {
    return fail("the notification server did not answer");
  }
  return answer.get();
}

void Notifier::loop() {
  // libnotify's D-Bus objects belong to this thread's own context.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const bool ready = notify_is_initted() || notify_init(app_name_.c_str());
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (!ready) {
      job.done->set_value(fail("notifications are not available"));
      continue;
    }
    NotifyNotification* n =
        notify_notification_new(job.notification.title.c_str(), job.notification.body.c_str(), nullptr);
    notify_notification_set_app_name(n, app_name_.c_str());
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
}

}  // namespace desktop::gtk
