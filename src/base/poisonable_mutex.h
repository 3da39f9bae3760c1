// A mutex that owns the value it guards and remembers whether a holder failed while holding it.
// A holder fails when the guard is destroyed while an exception is unwinding through it; from
// then on every lock reports the mutex as poisoned, and the users of the application's states
// skip their change. The value stays reachable through a poisoned guard.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace velto {

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
      poisoned_ = owner.poisoned_;
    }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // True when an earlier holder failed.
    bool poisoned() const { return poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool poisoned_ = false;
  };

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : value_(std::move(value)) {}
  // Moving hands an unlocked value to its final place (the state registry); the new mutex is
  // fresh and carries the poison mark over.
  PoisonableMutex(PoisonableMutex&& other) noexcept
      : value_(std::move(other.value_)), poisoned_(other.poisoned_) {}
  PoisonableMutex& operator=(PoisonableMutex&&) = delete;

  Guard lock() { return Guard(*this); }
  bool is_poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace velto
