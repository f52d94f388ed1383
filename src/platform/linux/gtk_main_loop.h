#pragma once
#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/main_loop.h"

namespace pictavo {

class GtkMainLoop final : public MainLoop {
 public:
  GtkMainLoop();
  ~GtkMainLoop() override;

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void post(std::function<void()> fn) override;
  std::expected<int, std::string> run(
      std::function<std::expected<void, std::string>()> on_ready) override;
  void request_exit(std::optional<int> status) override;
  void set_exit_filter(std::function<bool(std::optional<int>)> allow) override;
  void restart() override;
  bool restart_requested() const override { return restart_; }

  // Runs `fn` on the main thread once the loop has stopped, before run() returns. For
  // services that answer through the loop, such as an open dialog: nothing answers them
  // later, and a worker waiting for the answer would hold up the exit.
  void at_end(std::function<void()> fn) { at_end_.push_back(std::move(fn)); }

 private:
  static gboolean drain(gpointer self);

  GMainLoop* loop_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool ended_ = false;
  std::function<bool(std::optional<int>)> exit_filter_;
  std::vector<std::function<void()>> at_end_;
  int status_ = 0;
  bool restart_ = false;
  std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace pictavo
