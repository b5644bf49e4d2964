#include "pool.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <thread>

namespace desktop {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_time)
    : max_threads_(max_threads), idle_time_(idle_time) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_.notify_all();
  gone_.wait(lock, [this] { return threads_ == 0; });
}

std::uint64_t BlockingPool::spawn(std::function<void()> fn, std::function<void(TaskFailure)> on_failure) {
  std::unique_lock lock(mutex_);
  const std::uint64_t id = next_id_++;
  tasks_.push_back(Task{id, std::move(fn), std::move(on_failure)});
  if (idle_ >= tasks_.size() || threads_ >= max_threads_) {
    work_.notify_one();
    return id;
  }
  ++threads_;
  lock.unlock();
  std::thread([this] { worker(); }).detach();
  return id;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken = work_.wait_for(lock, idle_time_, [this] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    std::optional<TaskFailure> failure;
    try {
      task.fn();
    } catch (const std::exception& e) {
      failure = TaskFailure{task.id, std::string(e.what()), false};
    } catch (...) {
      failure = TaskFailure{task.id, std::nullopt, false};
    }
    if (failure) {
      if (task.on_failure) {
        task.on_failure(std::move(*failure));
      } else {
        spdlog::warn("desktop: a blocking task failed: {}", failure->text());
      }
    }
    // Destroy what the task holds before the pool may end.
    task = Task{};
    lock.lock();
  }
  --threads_;
  if (threads_ == 0) gone_.notify_all();
}

}  // namespace desktop
