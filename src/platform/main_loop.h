#pragma once
// The platform's event loop on the main thread.
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace pictavo {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs `fn` on the main thread soon; callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;
  // Runs the loop: `on_ready` first (its error aborts the start), then events until an
  // exit is let through. Answers the exit status.
  virtual std::expected<int, std::string> run(
      std::function<std::expected<void, std::string>()> on_ready) = 0;
  // Asks the loop to end. A request without a status (the last window closed) goes to the
  // exit filter, which may refuse it; one with a status always ends the loop.
  virtual void request_exit(std::optional<int> status) = 0;
  virtual void set_exit_filter(std::function<bool(std::optional<int>)> allow) = 0;
  // Ends the loop and has a fresh instance of the executable started once it is down.
  virtual void restart() = 0;
  virtual bool restart_requested() const = 0;
};

}  // namespace pictavo
