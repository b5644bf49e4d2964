// The broken mark of the state's locks: set by an exception that leaves a
// holder's scope, seen by every later taker, never set by a normal release.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <app_config/app_config.hpp>
#include <desktop/headless.hpp>

#include "torvane/guarded.hpp"

namespace torvane {
namespace {

using Counter = Guarded<std::map<std::string, int>>;

void add_then_throw(Counter& counter) {
  auto guard = counter.lock();
  ASSERT_TRUE(guard.has_value());
  (**guard)["a"] = 1;
  throw std::runtime_error("half-way");
}

TEST(GuardedTest, NormalReleaseKeepsTheValueAndTheLockWhole) {
  Counter counter;
  for (int i = 0; i < 3; ++i) {
    auto guard = counter.lock();
    ASSERT_TRUE(guard.has_value());
    ++(**guard)["a"];
  }
  EXPECT_FALSE(counter.is_broken());
  auto guard = counter.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ((*guard)->at("a"), 3);
}

TEST(GuardedTest, AnExceptionLeavingTheHolderBreaksTheLockForEveryLaterTaker) {
  Counter counter;
  EXPECT_THROW(add_then_throw(counter), std::runtime_error);
  EXPECT_TRUE(counter.is_broken());
  for (int i = 0; i < 2; ++i) {
    auto guard = counter.lock();
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error().text(), "poisoned lock: another task failed inside");
  }
}

TEST(GuardedTest, AnExceptionCaughtWhileHoldingDoesNotBreakIt) {
  Counter counter;
  {
    auto guard = counter.lock();
    ASSERT_TRUE(guard.has_value());
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
      (**guard)["a"] = 2;
    }
  }
  EXPECT_FALSE(counter.is_broken());
}

TEST(GuardedTest, AnExceptionThrownAfterTheReleaseDoesNotBreakIt) {
  Counter counter;
  EXPECT_THROW(
      {
        { auto guard = counter.lock(); }
        throw std::runtime_error("later");
      },
      std::runtime_error);
  EXPECT_FALSE(counter.is_broken());
}

// A lock taken and released normally inside a destructor that runs while
// another exception unwinds: that exception was already in flight when the
// lock was taken, so it does not leave the holder's scope.
TEST(GuardedTest, ALockTakenDuringUnwindingAndReleasedNormallyStaysWhole) {
  Counter counter;
  struct TakesTheLockOnTheWayOut {
    Counter& counter;
    ~TakesTheLockOnTheWayOut() {
      auto guard = counter.lock();
      if (guard) (**guard)["cleanup"] = 1;
    }
  };
  EXPECT_THROW(
      {
        TakesTheLockOnTheWayOut cleanup{counter};
        throw std::runtime_error("unwinding");
      },
      std::runtime_error);
  EXPECT_FALSE(counter.is_broken());
}

TEST(GuardedTest, AMovedGuardBreaksTheLockWhereItIsLeftByAnException) {
  Counter whole;
  {
    auto guard = whole.lock();
    ASSERT_TRUE(guard.has_value());
    auto moved = std::move(*guard);  // the moved-from guard releases nothing
    (*moved)["a"] = 1;
  }
  EXPECT_FALSE(whole.is_broken());
  EXPECT_TRUE(whole.lock().has_value()) << "the moved guard released the lock";

  Counter broken;
  {
    auto outer = broken.lock();
    ASSERT_TRUE(outer.has_value());
    EXPECT_THROW(
        {
          auto inner = std::move(*outer);
          throw std::runtime_error("inside the new holder");
        },
        std::runtime_error);
  }  // the moved-from guard goes normally and changes nothing
  EXPECT_TRUE(broken.is_broken());
}

// A taker that waits while the holder fails on another thread is told as well.
TEST(GuardedTest, AWaitingTakerSeesTheMarkOfAHolderThatFailed) {
  Counter counter;
  std::promise<void> holding;
  std::promise<void> fail_now;
  std::thread holder([&] {
    try {
      auto guard = counter.lock();
      holding.set_value();
      fail_now.get_future().wait();
      throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
  });
  holding.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] { return counter.lock().has_value(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fail_now.set_value();
  EXPECT_FALSE(waiter.get());
  holder.join();
}

// The way the state's locks really break: a task on the pool ends by an
// exception while it holds one; the framework reports the task as failed and
// the lock stays broken for the rest of the process.
TEST(GuardedTest, ATaskThatFailsOnThePoolLeavesTheLockBroken) {
  desktop::HeadlessApp app({}, app_config::build_app_context({}));
  ASSERT_TRUE(app.start());
  Guarded<std::monostate> apply_lock;
  auto task = app.spawn_blocking_task([&] {
    auto guard = apply_lock.lock();
    throw std::runtime_error("apply failed");
  });
  const auto outcome = task.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "apply failed");
  EXPECT_FALSE(apply_lock.lock().has_value());
}

}  // namespace
}  // namespace torvane
