#pragma once
// The platform's event loop on the main thread. The rules every backend shares (the queue of
// posted work, the exit filter, the restart request) live here; a backend supplies the hooks
// that wake its loop, stop it and keep its timers.
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pictavo {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs `fn` on the main thread soon; callable from any thread. Once the loop is down, work
  // is dropped unrun: a worker waiting for it sees a broken promise instead of waiting
  // forever.
  void post(std::function<void()> fn);
  // Runs `fn` on the main thread once `delay` has passed; callable from any thread. Dropped
  // unrun when the loop ends first.
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn);
  // The thread that created the loop.
  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs the loop: `on_ready` first (its error aborts the start), then events until an
  // exit is let through. Answers the exit status.
  virtual std::expected<int, std::string> run(
      std::function<std::expected<void, std::string>()> on_ready) = 0;
  // Asks the loop to end. A request without a status (the last window closed) goes to the
  // exit filter, which may refuse it; one with a status always ends the loop.
  void request_exit(std::optional<int> status);
  void set_exit_filter(std::function<bool(std::optional<int>)> allow);
  // Ends the loop and has a fresh instance of the executable started once it is down.
  void restart();
  bool restart_requested() const { return restart_; }

 protected:
  MainLoop() = default;

  // Takes the work posted so far, in order; the next post wakes the loop again.
  std::deque<std::function<void()>> take_posted();
  // From now on posts are dropped; answers what was still queued, to be dropped unrun.
  std::deque<std::function<void()>> close_posting();
  // The status of the exit let through, if any.
  std::optional<int> exit_status() const { return exit_status_; }

 private:
  // Arranges for the backend to call take_posted() on the main thread soon. Called once per
  // batch, from any thread, under the queue's lock.
  virtual void wake_impl() = 0;
  // Stops the loop after an exit was let through. Main thread.
  virtual void quit_impl() = 0;
  // Has `fn` posted once `delay` has passed. Any thread.
  virtual void post_after_impl(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
  bool closed_ = false;
  std::function<bool(std::optional<int>)> exit_filter_;
  std::optional<int> exit_status_;
  bool restart_ = false;
  std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace pictavo
