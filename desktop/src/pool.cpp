/*
 * Runs blocking tasks on two queues under one mutex: the pool, which starts threads on demand up
 * to its limit, and the serial lane, capped at one thread so its tasks run in order. Both spawns
 * go through spawn_on, which queues the task and then wakes an idle worker or starts one through
 * start_thread_. Workers take tasks first in, first out and run them unlocked. A worker leaves
 * after idle_time_ without work, or when stopping with an empty queue. stop waits on gone_ until
 * both thread counts reach zero.
 */
#include "pool.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <system_error>
#include <thread>

namespace desktop {

Result<void> start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    // The std::thread constructor reports failure by throwing std::system_error, and its message
    // becomes the error text.
    return fail(e.code().message());
  }
}

std::string task_not_started_text(std::string_view reason) {
  return fmt::format("no se pudo iniciar la tarea ({}); vuelva a intentarlo", reason);
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_time,
                           ThreadStarter start_thread)
    : idle_time_(idle_time), start_thread_(std::move(start_thread)) {
  pool_.max_threads = max_threads;
  serial_.max_threads = 1;
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  pool_.work.notify_all();
  serial_.work.notify_all();
  gone_.wait(lock, [this] { return pool_.threads == 0 && serial_.threads == 0; });
}

Result<std::uint64_t> BlockingPool::spawn(std::function<void()> fn,
                                          std::function<void(TaskFailure)> on_failure) {
  return spawn_on(pool_, std::move(fn), std::move(on_failure));
}

Result<std::uint64_t> BlockingPool::spawn_serial(std::function<void()> fn,
                                                 std::function<void(TaskFailure)> on_failure) {
  return spawn_on(serial_, std::move(fn), std::move(on_failure));
}

Result<std::uint64_t> BlockingPool::spawn_on(Queue& queue, std::function<void()> fn,
                                             std::function<void(TaskFailure)> on_failure) {
  std::lock_guard lock(mutex_);
  // Only an application that ends stops its pool.
  if (stopping_) return std::unexpected(Error{task_not_started_text("el programa se está cerrando")});
  const std::uint64_t id = next_id_++;
  queue.tasks.push_back(Task{id, std::move(fn), std::move(on_failure)});
  // No thread is started when the idle workers cover the queued tasks or the cap is reached. With
  // 2 idle and 3 queued a thread starts; with 3 idle and 3 queued one is woken.
  if (queue.idle >= queue.tasks.size() || queue.threads >= queue.max_threads) {
    queue.work.notify_one();
    return id;
  }
  // Started under the lock: no worker can take the task before we know
  // whether its thread exists, so a failure takes back exactly this task.
  auto started = start_thread_([this, &queue] { worker(queue); });
  if (!started) {
    queue.tasks.pop_back();
    return std::unexpected(Error{task_not_started_text(started.error().text())});
  }
  // The thread is counted only after the starter succeeded, so stop() never waits for a thread
  // that does not exist.
  ++queue.threads;
  return id;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return pool_.threads + serial_.threads;
}

void BlockingPool::worker(Queue& queue) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue.tasks.empty()) {
      // Stopping drains: a worker leaves only once its queue is empty, so tasks queued before
      // stop() still run.
      if (stopping_) break;
      ++queue.idle;
      const bool woken =
          queue.work.wait_for(lock, idle_time_, [&] { return !queue.tasks.empty() || stopping_; });
      --queue.idle;
      if (!woken) break;
      continue;
    }
    Task task = std::move(queue.tasks.front());
    queue.tasks.pop_front();
    // The lock is released while the task runs, so spawns and other workers proceed and the task
    // itself may spawn.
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
  --queue.threads;
  // Only the last thread of both queues to leave notifies, under the lock, matching the predicate
  // stop() waits on.
  if (pool_.threads == 0 && serial_.threads == 0) gone_.notify_all();
}

}  // namespace desktop
