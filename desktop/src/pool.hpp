// The pool for blocking work: threads are made on demand, up to a limit, and
// end after a while without work, so a slow task never waits for a free one.
//
// Beside it, the serial lane: its tasks run one after the other, in the order
// given, on one thread of its own. Work that would only wait for its turn
// (applies behind an elevation prompt) goes there, so that however much of it
// piles up it holds one thread, and the pool stays free for everything else.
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

// Starts a detached thread running `body`; a failure is the system's reason.
using ThreadStarter = std::function<Result<void>(std::function<void()> body)>;

// std::thread, detached.
Result<void> start_detached_thread(std::function<void()> body);

// What a task that could not be started answers.
std::string task_not_started_text(std::string_view reason);

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 64,
                        std::chrono::milliseconds idle_time = std::chrono::seconds(10),
                        ThreadStarter start_thread = start_detached_thread);
  // Stops, as stop() does.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // `on_failure` gets the failure when `fn` throws; without it the failure is
  // logged. When no thread can take the task and none can be started, the task
  // is dropped and the reason returned; nothing else changes.
  Result<std::uint64_t> spawn(std::function<void()> fn, std::function<void(TaskFailure)> on_failure);
  // The same on the serial lane.
  Result<std::uint64_t> spawn_serial(std::function<void()> fn, std::function<void(TaskFailure)> on_failure);
  // Takes no more tasks and waits for the queued and running ones. A task given
  // to it from then on (a running task may give one) is refused as one that
  // cannot start; the object stays valid for such calls until it is destroyed.
  void stop();
  // Threads of the pool and of the lane, idle ones included.
  std::size_t thread_count() const;

 private:
  struct Task {
    std::uint64_t id;
    std::function<void()> fn;
    std::function<void(TaskFailure)> on_failure;
  };
  struct Queue {
    std::deque<Task> tasks;
    std::condition_variable work;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t max_threads = 0;
  };
  Result<std::uint64_t> spawn_on(Queue& queue, std::function<void()> fn,
                                 std::function<void(TaskFailure)> on_failure);
  void worker(Queue& queue);

  const std::chrono::milliseconds idle_time_;
  const ThreadStarter start_thread_;
  mutable std::mutex mutex_;
  std::condition_variable gone_;
  Queue pool_;
  Queue serial_;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
};

}  // namespace desktop
