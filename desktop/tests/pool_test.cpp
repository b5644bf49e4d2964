// The pool for blocking work and its serial lane, with a thread starter that a
// test can make fail.
#include "pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace desktop {
namespace {

using namespace std::chrono_literals;

// Starts threads as the pool does, or fails while `failing` is set.
struct Starter {
  std::atomic<bool> failing{false};
  std::atomic<int> started{0};
  ThreadStarter get() {
    return [this](std::function<void()> body) -> Result<void> {
      if (failing) return fail("Resource temporarily unavailable");
      ++started;
      return start_detached_thread(std::move(body));
    };
  }
};

// A gate that tasks wait at until it opens.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> opened = promise.get_future().share();
  void open() { promise.set_value(); }
};

TEST(BlockingPoolTest, TheSerialLaneRunsOneAtATimeInOrderOnOneThread) {
  Starter starter;
  std::mutex mutex;
  std::vector<int> order;
  int running = 0;
  int most = 0;
  Gate gate;
  std::promise<void> last;
  {
    BlockingPool pool(2, 10s, starter.get());
    ASSERT_TRUE(pool.spawn_serial([&] { gate.opened.wait(); }, nullptr));
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(pool.spawn_serial(
          [&, i] {
            {
              std::lock_guard lock(mutex);
              most = std::max(most, ++running);
            }
            std::this_thread::sleep_for(100us);
            std::lock_guard lock(mutex);
            --running;
            order.push_back(i);
          },
          nullptr));
    }
    // The lane waits behind its first task, and the pool is free all the same.
    std::promise<int> answered;
    ASSERT_TRUE(pool.spawn([&] { answered.set_value(7); }, nullptr));
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 7);
    EXPECT_EQ(starter.started, 2);
    gate.open();
  }
  EXPECT_EQ(most, 1);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

// A thread that cannot be started fails that one call: its task never runs, no
// thread is counted for it, and the next call starts one as usual.
TEST(BlockingPoolTest, AThreadThatCannotStartFailsOnlyItsCall) {
  Starter starter;
  std::atomic<int> ran{0};
  std::atomic<int> failures{0};
  auto count = [&] { ++ran; };
  auto on_failure = [&](TaskFailure) { ++failures; };
  BlockingPool pool(64, 50ms, starter.get());

  starter.failing = true;
  for (auto spawn : {&BlockingPool::spawn, &BlockingPool::spawn_serial}) {
    auto refused = (pool.*spawn)(count, on_failure);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "no se pudo iniciar la tarea (Resource temporarily unavailable); vuelva a intentarlo");
  }
  EXPECT_EQ(pool.thread_count(), 0u);

  starter.failing = false;
  std::promise<void> done_pool;
  std::promise<void> done_serial;
  ASSERT_TRUE(pool.spawn([&] { done_pool.set_value(); }, on_failure));
  ASSERT_TRUE(pool.spawn_serial([&] { done_serial.set_value(); }, on_failure));
  EXPECT_EQ(done_pool.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done_serial.get_future().wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(failures, 0);

  // A task that a running thread can take needs no new one: it is not refused.
  Gate gate;
  ASSERT_TRUE(pool.spawn_serial([&] { gate.opened.wait(); }, nullptr));
  starter.failing = true;
  std::promise<void> queued;
  EXPECT_TRUE(pool.spawn_serial([&] { queued.set_value(); }, nullptr));
  gate.open();
  EXPECT_EQ(queued.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace desktop
