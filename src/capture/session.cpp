#include "capture/session.h"

#include "lib/app.h"
#include "lib/app_windows.h"
#include "lib/logging.h"

namespace pictavo {
namespace {

bool any_overlay_visible(App& app) {
  return on_main_thread(app, [&app] {
    for (auto& label : labels_with_prefix(app, kOverlayPrefix)) {
      auto visible = app.windows().is_visible(label);
      if (visible && *visible) return true;  // a failed query counts as hidden
    }
    return false;
  });
}

bool claim(App& app) {
  bool idle = false;
  return app.capture.busy.compare_exchange_strong(idle, true);
}

std::expected<void, std::string> freeze_monitors(App&, CaptureMode) {
  return std::unexpected(std::string("Screen capture is not available in this build"));
}

}  // namespace

std::expected<void, std::string> start_session(App& app, CaptureMode mode) {
  if (!claim(app)) {
    if (any_overlay_visible(app)) {
      logging::lib().info("capture already in progress, ignoring hotkey");
      return {};
    }
    logging::lib().warn("resetting stale capture state");
    on_main_thread(app, [&app] { close_overlays(app); });
    reset_session(app);
    // Another request may have claimed the session in between: it wins.
    if (!claim(app)) return {};
  }
  return freeze_monitors(app, mode);
}

void reset_session(App& app) {
  if (auto frames = app.capture.frames.lock()) (*frames)->clear();
  app.capture.busy.store(false);
}

}  // namespace pictavo
