/*
 * Keeps the locked queue of posted work and decides on exits. A post wakes the backend, which then
 * collects the batch with take_posted().
 */
#include "platform/main_loop.h"

namespace pictavo {

void MainLoop::post(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // `fn` and what it holds die outside the lock
  }
  queue_.push_back(std::move(fn));
  // Three posts before the batch is taken wake the loop once.
  if (!wake_pending_) {
    wake_pending_ = true;
    wake_impl();
  }
}

void MainLoop::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  post_after_impl(delay, std::move(fn));
}

std::deque<std::function<void()>> MainLoop::take_posted() {
  std::deque<std::function<void()>> batch;
  std::lock_guard lock(mutex_);
  batch.swap(queue_);
  // Cleared under the same lock as the swap, so a post that misses this batch wakes the loop
  // again.
  wake_pending_ = false;
  return batch;
}

std::deque<std::function<void()>> MainLoop::close_posting() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(queue_);
  return dropped;
}

void MainLoop::request_exit(std::optional<int> status) {
  // A refused request leaves the exit status unset.
  if (exit_filter_ && !exit_filter_(status)) return;
  exit_status_ = status.value_or(0);
  quit_impl();
}

void MainLoop::set_exit_filter(std::function<bool(std::optional<int>)> allow) {
  exit_filter_ = std::move(allow);
}

void MainLoop::restart() {
  restart_ = true;
  request_exit(0);
}

}  // namespace pictavo
