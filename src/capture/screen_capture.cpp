#include "capture/screen_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "lib/logging.h"

namespace pictavo {

std::expected<Frame, std::string> capture_monitor(ScreenCapture& screen,
                                                  const MonitorInfo& monitor) {
  auto image = screen.capture(monitor);
  if (!image) return std::unexpected(image.error());
  if (!*image) return std::unexpected(std::string("Monitor disappeared during capture"));
  Frame frame;
  frame.pixels = std::move(**image);
  frame.scale_factor = monitor.scale_factor;
  frame.x = monitor.x;
  frame.y = monitor.y;
  frame.width = monitor.width;
  frame.height = monitor.height;
  frame.is_primary = monitor.is_primary;
  return frame;
}

std::vector<WindowRect> window_rects_for(const Frame& frame,
                                         const std::vector<WindowRecord>& windows) {
  const double scale = frame.scale_factor;
  const double logical_w = frame.width / scale;
  const double logical_h = frame.height / scale;
  std::vector<WindowRect> rects;
  for (const WindowRecord& window : windows) {
    // Differences in 32-bit integers first, as the desktop coordinates are.
    const auto dx = static_cast<std::int32_t>(window.x - frame.x);
    const auto dy = static_cast<std::int32_t>(window.y - frame.y);
    double left = std::max(dx / scale, 0.0);
    double top = std::max(dy / scale, 0.0);
    double right = (dx + static_cast<std::int32_t>(window.width)) / scale;
    double bottom = (dy + static_cast<std::int32_t>(window.height)) / scale;
    if (!std::isnan(logical_w)) right = std::min(right, logical_w);
    if (!std::isnan(logical_h)) bottom = std::min(bottom, logical_h);
    double w = right - left;
    double h = bottom - top;
    if (w >= 20.0 && h >= 20.0) {
      rects.push_back({window.title, window.app_name, left, top, w, h});
    }
  }
  return rects;
}

std::expected<std::vector<Frame>, std::string> capture_monitors(ScreenCapture& screen,
                                                                CaptureMode mode) {
  auto started = std::chrono::steady_clock::now();
  auto monitors = screen.list_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  if (monitors->empty()) return std::unexpected(std::string("No monitors found"));
  const std::size_t count = monitors->size();

  std::vector<WindowRecord> windows;
  if (mode == CaptureMode::Window) {
    // Taken once, before any monitor, and shared by all frames; a failure just means none.
    if (auto listed = screen.list_windows()) windows = std::move(*listed);
  }

  using Outcome = std::expected<Frame, std::string>;
  std::vector<std::future<Outcome>> outcomes;
  std::vector<std::thread> workers;
  try {
    for (std::size_t index = 0; index < count; ++index) {
      std::promise<Outcome> promise;
      outcomes.push_back(promise.get_future());
      const MonitorInfo& monitor = (*monitors)[index];
      workers.emplace_back([&screen, &monitor, promise = std::move(promise)]() mutable {
        try {
          promise.set_value(capture_monitor(screen, monitor));
        } catch (...) {
          promise.set_value(std::unexpected(std::string("Capture thread panicked")));
        }
      });
    }
  } catch (...) {
    // A thread that cannot be started fails the whole task, once those already running
    // are done: they use the capture service, which must not go away under them.
    for (auto& worker : workers) worker.join();
    throw;
  }

  std::vector<Frame> frames;
  for (std::size_t index = 0; index < count; ++index) {
    Outcome outcome = outcomes[index].get();
    workers[index].join();
    if (!outcome) {
      // The others are not looked at, but waited for: they use the capture service, which
      // must outlive them. Their frames are dropped.
      for (std::size_t rest = index + 1; rest < count; ++rest) workers[rest].join();
      return std::unexpected(outcome.error());
    }
    if (mode == CaptureMode::Window) outcome->windows = window_rects_for(*outcome, windows);
    frames.push_back(std::move(*outcome));
  }

  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  logging::capture().info("capture_ms={} monitors={}", elapsed.count(), frames.size());
  return frames;
}

}  // namespace pictavo
