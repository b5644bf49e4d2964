// The pool for blocking work: threads are made on demand, up to a limit, and
// end after a while without work, so a slow task never waits for a free one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "desktop/app.hpp"

namespace desktop {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 64,
                        std::chrono::milliseconds idle_time = std::chrono::seconds(10));
  // Waits for the queued and running tasks.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // `on_failure` gets the failure when `fn` throws; without it the failure is logged.
  std::uint64_t spawn(std::function<void()> fn, std::function<void(TaskFailure)> on_failure);
  std::size_t thread_count() const;

 private:
  struct Task {
    std::uint64_t id;
    std::function<void()> fn;
    std::function<void(TaskFailure)> on_failure;
  };
  void worker();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_time_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable gone_;
  std::deque<Task> tasks_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
};

}  // namespace desktop
