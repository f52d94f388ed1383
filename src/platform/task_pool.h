#pragma once
// The asynchronous task runtime: workers for blocking work plus timers. A delayed task
// waits on the timer thread, never on a worker or the main thread, so any number of
// delayed captures can be pending while the pool stays free.
#include <chrono>
#include <functional>
#include <memory>

namespace pictavo {

class TaskPool {
 public:
  TaskPool();
  ~TaskPool();  // stops the pool: pending timers are dropped, running tasks are joined
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs the task on a worker. A worker is started whenever no idle one is free, so a task
  // that blocks (a dialog, the clipboard) never holds up the others.
  void run(std::function<void()> task);
  // Runs the task on a worker once the delay has passed.
  void run_after(std::chrono::milliseconds delay, std::function<void()> task);
  // Waits until no task is queued or running (pending timers aside), or the timeout passes;
  // answers whether the pool went idle. For tests that must see that nothing was started.
  bool wait_idle(std::chrono::milliseconds timeout);
  // Stops accepting work, drops pending timers and joins every worker. Idempotent.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pictavo
