#pragma once
// A value behind a mutex that remembers a failure while it was held. When a holder's scope is
// left by an exception, the value may be half changed: the wrapper is then poisoned for the
// rest of the run, and every later lock, on any thread, answers `Poisoned` and gives no access.
// Callers turn that answer into their own text (for the open document: "the document is
// unavailable; restart the app").

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace ov_core {

// The answer of a lock on a poisoned value.
struct Poisoned {};

template <class T>
class Guarded {
 public:
  // Access to the value while the mutex is held; the mutex is released when it goes.
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      // Unwinding past a held lock: more exceptions are in flight than when it was taken.
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Lock(Guarded& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the mutex; answers `Poisoned` (holding nothing) once a holder failed.
  std::expected<Lock, Poisoned> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned()) return std::unexpected(Poisoned{});
    return Lock(*this, std::move(held));
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace ov_core
