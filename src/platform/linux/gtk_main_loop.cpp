#include "platform/linux/gtk_main_loop.h"

#include <glib-unix.h>

#include <csignal>

#include "platform/linux/callback_guard.h"

namespace pictavo {

GtkMainLoop::GtkMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkMainLoop::~GtkMainLoop() { g_main_loop_unref(loop_); }

void GtkMainLoop::post(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  // Once the loop is down, work is dropped unrun; a worker waiting for it sees a broken
  // promise instead of waiting forever.
  if (ended_) {
    lock.unlock();
    return;
  }
  queue_.push_back(std::move(fn));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkMainLoop::drain, this, nullptr);
  }
}

gboolean GtkMainLoop::drain(gpointer self) {
  auto* loop = static_cast<GtkMainLoop*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(loop->mutex_);
    batch.swap(loop->queue_);
    loop->drain_scheduled_ = false;
  }
  // One failing piece of work leaves the rest of the batch, and the loop, running.
  for (auto& fn : batch) guarded("main-thread work", fn);
  return G_SOURCE_REMOVE;
}

std::expected<int, std::string> GtkMainLoop::run(
    std::function<std::expected<void, std::string>()> on_ready) {
  std::expected<void, std::string> ready;
  // Logging out or Ctrl+C in a terminal ends Pictavo the way its own quit does.
  auto quit_on_signal = +[](gpointer self) -> gboolean {
    static_cast<GtkMainLoop*>(self)->request_exit(0);
    return G_SOURCE_CONTINUE;
  };
  guint term_source = g_unix_signal_add(SIGTERM, quit_on_signal, this);
  guint int_source = g_unix_signal_add(SIGINT, quit_on_signal, this);
  post([&] {
    ready = on_ready();
    if (!ready) g_main_loop_quit(loop_);
  });
  g_main_loop_run(loop_);
  g_source_remove(term_source);
  g_source_remove(int_source);
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(queue_);
  }
  dropped.clear();
  for (auto& fn : at_end_) fn();
  if (!ready) return std::unexpected(ready.error());
  return status_;
}

void GtkMainLoop::request_exit(std::optional<int> status) {
  if (exit_filter_ && !exit_filter_(status)) return;
  status_ = status.value_or(0);
  g_main_loop_quit(loop_);
}

void GtkMainLoop::set_exit_filter(std::function<bool(std::optional<int>)> allow) {
  exit_filter_ = std::move(allow);
}

void GtkMainLoop::restart() {
  restart_ = true;
  request_exit(0);
}

}  // namespace pictavo
