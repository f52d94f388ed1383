#include "platform/linux/gtk_main_loop.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>

#include "platform/linux/callback_guard.h"

namespace pictavo {

// A timer's work, owned by its source and freed when the source goes.
struct GtkMainLoop::Timer {
  GtkMainLoop* loop;
  std::uint64_t id;
  std::function<void()> fn;
};

GtkMainLoop::GtkMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkMainLoop::~GtkMainLoop() {
  drop_timers();
  g_main_loop_unref(loop_);
}

void GtkMainLoop::wake_impl() {
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkMainLoop::drain, this, nullptr);
}

void GtkMainLoop::quit_impl() { g_main_loop_quit(loop_); }

gboolean GtkMainLoop::drain(gpointer self) {
  auto batch = static_cast<GtkMainLoop*>(self)->take_posted();
  // One failing piece of work leaves the rest of the batch, and the loop, running.
  for (auto& fn : batch) guarded("main-thread work", fn);
  return G_SOURCE_REMOVE;
}

void GtkMainLoop::post_after_impl(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_unique<Timer>(Timer{this, 0, std::move(fn)});
  GSourcePtr source(g_timeout_source_new(static_cast<guint>(
      std::max<std::int64_t>(0, std::min<std::int64_t>(delay.count(), G_MAXUINT)))));
  std::lock_guard lock(timers_mutex_);
  timer->id = next_timer_++;
  const std::uint64_t id = timer->id;
  g_source_set_callback(source.get(), &GtkMainLoop::fire, timer.release(),
                        [](gpointer data) { delete static_cast<Timer*>(data); });
  g_source_attach(source.get(), nullptr);
  timers_.emplace(id, std::move(source));
}

gboolean GtkMainLoop::fire(gpointer data) {
  auto* timer = static_cast<Timer*>(data);
  std::function<void()> fn = std::move(timer->fn);
  GtkMainLoop* loop = timer->loop;
  GSourcePtr fired;
  {
    std::lock_guard lock(loop->timers_mutex_);
    auto found = loop->timers_.find(timer->id);
    if (found != loop->timers_.end()) {
      fired = std::move(found->second);
      loop->timers_.erase(found);
    }
  }
  // GLib keeps the source and its data alive until this callback returns.
  fired.reset();
  guarded("main-thread timer", fn);
  return G_SOURCE_REMOVE;
}

void GtkMainLoop::drop_timers() {
  std::map<std::uint64_t, GSourcePtr> dropped;
  {
    std::lock_guard lock(timers_mutex_);
    dropped.swap(timers_);
  }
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
  close_posting().clear();
  drop_timers();
  for (auto& fn : at_end_) fn();
  if (!ready) return std::unexpected(ready.error());
  return exit_status().value_or(0);
}

}  // namespace pictavo
