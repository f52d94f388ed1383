#pragma once
// A value behind a mutex that carries a failure mark: a guard unwound by an exception
// poisons the lock, and nothing ever repairs it. Later users see the poison and fail with
// a text that names the lock instead of working on half-changed data.
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace pictavo {

struct LockPoisoned {};

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_ = true;
      }
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Locked;
    Guard(Locked* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Fails once a holder has been unwound by an exception.
  std::expected<Guard, LockPoisoned> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(LockPoisoned{});
    return Guard(this, std::move(lock));
  }

  bool poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace pictavo
