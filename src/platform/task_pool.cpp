#include "platform/task_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/logging.h"

namespace pictavo {
namespace {

constexpr std::size_t kMaxWorkers = 64;
constexpr std::size_t kKeptWorkers = 2;
constexpr std::chrono::seconds kIdleExit{10};

using Clock = std::chrono::steady_clock;

struct Timer {
  Clock::time_point due;
  std::uint64_t seq;  // keeps timers with the same deadline in submission order
  std::function<void()> task;
};

// Orders the heap so the earliest deadline is on top.
bool later(const Timer& a, const Timer& b) {
  return a.due != b.due ? a.due > b.due : a.seq > b.seq;
}

void run_guarded(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    logging::lib().error("task failed: {}", e.what());
  } catch (...) {
    logging::lib().error("task failed: {}", "unknown exception");
  }
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
}

}  // namespace

struct TaskPool::Impl {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable timer_cv;
  std::condition_variable idle_cv;
  std::deque<std::function<void()>> queue;
  std::vector<Timer> timers;  // min-heap by `later`
  std::uint64_t next_seq = 0;
  // Workers not running a task (waiting, or started and not yet waiting). More queued
  // tasks than this means a new worker is needed.
  std::size_t free_workers = 0;
  std::size_t live_workers = 0;
  std::unordered_map<std::thread::id, std::thread> workers;
  std::vector<std::thread::id> exited;  // finished workers waiting to be joined
  bool stopping = false;
  std::thread timer_thread;
  std::mutex shutdown_mu;  // makes a concurrent second shutdown wait for the first

  // Queues a task and starts a worker when every live one is busy. Returns threads of
  // workers that went idle-exit, to be joined once `mu` is released.
  std::vector<std::thread> enqueue_locked(std::function<void()> task) {
    queue.push_back(std::move(task));
    std::vector<std::thread> reaped = take_exited_locked();
    if (queue.size() > free_workers && live_workers < kMaxWorkers) {
      try {
        std::thread t([this] { worker_loop(); });
        const auto id = t.get_id();
        workers.emplace(id, std::move(t));
        ++live_workers;
        ++free_workers;
      } catch (const std::system_error& e) {
        // The task stays queued for the next worker that frees up.
        logging::lib().error("cannot start a task worker: {}", e.what());
      }
    } else {
      work_cv.notify_one();
    }
    return reaped;
  }

  bool idle_locked() const { return queue.empty() && free_workers == live_workers; }

  std::vector<std::thread> take_exited_locked() {
    std::vector<std::thread> reaped;
    for (const auto id : exited) {
      auto it = workers.find(id);
      reaped.push_back(std::move(it->second));
      workers.erase(it);
    }
    exited.clear();
    return reaped;
  }

  void worker_loop() {
    std::unique_lock lock(mu);
    for (;;) {
      if (!queue.empty()) {
        auto task = std::move(queue.front());
        queue.pop_front();
        --free_workers;
        lock.unlock();
        run_guarded(task);
        task = nullptr;  // captured state dies outside the lock
        lock.lock();
        ++free_workers;
        if (idle_locked()) idle_cv.notify_all();
        continue;
      }
      if (stopping) break;
      const auto deadline = Clock::now() + kIdleExit;
      const bool woken =
          work_cv.wait_until(lock, deadline, [this] { return stopping || !queue.empty(); });
      if (!woken && live_workers > kKeptWorkers) break;
    }
    --free_workers;
    --live_workers;
    if (stopping) return;  // shutdown joins this thread
    // Join the workers that left before this one, so at most one finished thread (and its
    // stack) waits for the next run() to reap it.
    auto reaped = take_exited_locked();
    exited.push_back(std::this_thread::get_id());
    lock.unlock();
    join_all(reaped);
  }

  void timer_loop() {
    std::unique_lock lock(mu);
    while (!stopping) {
      if (timers.empty()) {
        timer_cv.wait(lock);
        continue;
      }
      const auto due = timers.front().due;
      if (Clock::now() < due) {
        timer_cv.wait_until(lock, due);
        continue;
      }
      std::pop_heap(timers.begin(), timers.end(), later);
      auto task = std::move(timers.back().task);
      timers.pop_back();
      auto reaped = enqueue_locked(std::move(task));
      if (!reaped.empty()) {
        lock.unlock();
        join_all(reaped);
        lock.lock();
      }
    }
  }
};

TaskPool::TaskPool() : impl_(std::make_unique<Impl>()) {
  impl_->timer_thread = std::thread([impl = impl_.get()] { impl->timer_loop(); });
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::run(std::function<void()> task) {
  std::vector<std::thread> reaped;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;  // dropped; `task` dies outside the lock
    reaped = impl_->enqueue_locked(std::move(task));
  }
  join_all(reaped);
}

void TaskPool::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->timers.push_back(Timer{Clock::now() + delay, impl_->next_seq++, std::move(task)});
    std::push_heap(impl_->timers.begin(), impl_->timers.end(), later);
  }
  impl_->timer_cv.notify_one();
}

bool TaskPool::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->idle_cv.wait_for(lock, timeout, [this] { return impl_->idle_locked(); });
}

void TaskPool::shutdown() {
  std::lock_guard serial(impl_->shutdown_mu);
  std::vector<Timer> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    dropped.swap(impl_->timers);
    for (auto& [id, t] : impl_->workers) threads.push_back(std::move(t));
    impl_->workers.clear();
    impl_->exited.clear();
  }
  impl_->work_cv.notify_all();
  impl_->timer_cv.notify_all();
  dropped.clear();
  if (impl_->timer_thread.joinable()) impl_->timer_thread.join();
  // Tasks already queued still run: they were accepted, and dropping them could lose a
  // save the user asked for.
  join_all(threads);
}

}  // namespace pictavo
