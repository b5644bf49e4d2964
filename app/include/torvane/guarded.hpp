// A value behind a lock that remembers an abnormal end: when a holder's scope is
// left by an exception, the lock is marked broken, and every later taker is told
// so instead of getting the value. A broken lock is answered, never repaired.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace torvane {

// What a taker of a broken lock receives.
struct BrokenLock {
  // The text that a command answering a broken lock passes on.
  static std::string text() { return "poisoned lock: another task failed inside"; }
};

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // More exceptions in flight than when the lock was taken: this scope is
      // being left by one, so the value may be half-changed.
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) owner_->broken_ = true;
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Guard(Guarded& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock; a broken lock is released at once and reported.
  std::expected<Guard, BrokenLock> lock() {
    std::unique_lock lock(mutex_);
    if (broken_) return std::unexpected(BrokenLock{});
    return Guard(*this, std::move(lock));
  }

  // Takes the lock for a moment: not while this thread holds a guard.
  bool is_broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  mutable std::mutex mutex_;
  bool broken_ = false;  // written only by a guard, under the lock
  T value_{};
};

}  // namespace torvane
