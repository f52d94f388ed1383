#pragma once
#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/gobject_ptr.h"
#include "platform/main_loop.h"

namespace pictavo {

class GtkMainLoop final : public MainLoop {
 public:
  GtkMainLoop();
  ~GtkMainLoop() override;

  std::expected<int, std::string> run(
      std::function<std::expected<void, std::string>()> on_ready) override;

  // Runs `fn` on the main thread once the loop has stopped, before run() returns. For
  // services that answer through the loop, such as an open dialog: nothing answers them
  // later, and a worker waiting for the answer would hold up the exit.
  void at_end(std::function<void()> fn) { at_end_.push_back(std::move(fn)); }

 private:
  struct Timer;

  void wake_impl() override;
  void quit_impl() override;
  void post_after_impl(std::chrono::milliseconds delay, std::function<void()> fn) override;
  static gboolean drain(gpointer self);
  static gboolean fire(gpointer timer);
  // Detaches every pending timer: their work is dropped unrun.
  void drop_timers();

  GMainLoop* loop_;
  std::vector<std::function<void()>> at_end_;
  std::mutex timers_mutex_;
  std::map<std::uint64_t, GSourcePtr> timers_;  // pending, by id
  std::uint64_t next_timer_ = 0;
};

}  // namespace pictavo
