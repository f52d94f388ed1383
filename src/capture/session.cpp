#include "capture/session.h"

#include <fmt/format.h>

#include "capture/screen_capture.h"
#include "lib/app.h"
#include "lib/app_windows.h"
#include "lib/logging.h"
#include "lib/save_actions.h"
#include "overlay/overlay_windows.h"
#include "platform/free_memory.h"

namespace pictavo {
namespace {

// Main thread: a session whose overlay is on screen is in progress; one without is stale,
// and its overlays are closed.
bool in_progress_or_closed(App& app) {
  for (auto& label : labels_with_prefix(app, kOverlayPrefix)) {
    auto visible = app.windows().is_visible(label);
    if (visible && *visible) return true;  // a failed query counts as hidden
  }
  logging::lib().warn("resetting stale capture state");
  close_overlays(app);
  return false;
}

bool claim(App& app) {
  bool idle = false;
  return app.capture.busy.compare_exchange_strong(idle, true);
}

std::expected<void, std::string> finish_fullscreen(App& app, std::vector<Frame> frames) {
  auto pointer = on_main_thread(app, [&app] { return app.windows().pointer_position(); });
  auto picked = pick_fullscreen_frame(frames, pointer);
  if (!picked) return std::unexpected(std::string("No monitor to capture"));
  RgbaImage image = std::move(frames[*picked].pixels);
  frames.clear();
  // Nothing holds the session while the image is copied and saved.
  reset_session(app);
  return copy_and_save(app, image, current_settings(app));
}

// Pages read their frame from here in milliseconds; the image scheme, which takes most of a
// second for a 4K frame, stays the fallback, so a failure is only logged.
void share_frames(App& app, const std::map<std::string, Frame>& frames) {
  FrameSharing* sharing = app.platform.frame_sharing.get();
  if (sharing == nullptr) return;
  sharing->withdraw_all();
  for (const auto& [label, frame] : frames) {
    if (auto shared = sharing->publish(label, frame.pixels); !shared) {
      logging::capture().warn("frame {} goes through the image scheme: {}", label, shared.error());
    }
  }
}

std::expected<void, std::string> enter_overlay_phase(App& app, std::vector<Frame> frames,
                                                     CaptureMode mode) {
  std::vector<std::string> labels;
  {
    auto stored = app.capture.frames.lock();
    if (!stored) return std::unexpected(std::string("Frame lock poisoned"));
    (*stored)->clear();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      labels.push_back(fmt::format("{}{}", kOverlayPrefix, i));
      (*stored)->emplace(labels.back(), std::move(frames[i]));
    }
    share_frames(app, **stored);
  }
  if (auto stored_mode = app.capture.mode.lock()) {
    **stored_mode = mode == CaptureMode::Window ? "window" : "area";
  }
  // The windows and their ready timer are one step on the main thread.
  return on_main_thread(app, [&app, &labels] { return create_overlays(app, labels); });
}

std::expected<void, std::string> freeze_monitors(App& app, CaptureMode mode) {
  auto frames = capture_monitors(*app.platform.screen, mode);
  if (!frames) return std::unexpected(frames.error());
  if (mode == CaptureMode::Fullscreen) return finish_fullscreen(app, std::move(*frames));
  return enter_overlay_phase(app, std::move(*frames), mode);
}

}  // namespace

std::optional<std::size_t> pick_fullscreen_frame(const std::vector<Frame>& frames,
                                                 std::optional<Point> pointer) {
  if (pointer) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      if (f.x <= pointer->x && pointer->x < static_cast<double>(f.x) + f.width &&
          f.y <= pointer->y && pointer->y < static_cast<double>(f.y) + f.height) {
        return i;
      }
    }
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].is_primary) return i;
  }
  if (frames.empty()) return std::nullopt;
  return 0;
}

std::expected<void, std::string> start_session(App& app, CaptureMode mode) {
  if (!claim(app)) {
    if (on_main_thread(app, [&app] { return in_progress_or_closed(app); })) {
      logging::lib().info("capture already in progress, ignoring hotkey");
      return {};
    }
    reset_session(app);
    // Another request may have claimed the session in between: it wins.
    if (!claim(app)) return {};
  }
  return freeze_monitors(app, mode);
}

void reset_session(App& app) {
  {
    auto frames = app.capture.frames.lock();
    if (frames) (*frames)->clear();
    // Under the frames lock, like publishing, so a newer session's frames stay shared.
    if (app.platform.frame_sharing) app.platform.frame_sharing->withdraw_all();
  }
  app.capture.busy.store(false);
  // What the session's frames and pages left in the heap, once its action is done.
  if (app.platform.loop) release_free_memory_soon(*app.platform.loop);
}

}  // namespace pictavo
