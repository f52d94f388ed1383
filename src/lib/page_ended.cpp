#include "lib/page_ended.h"

#include <fmt/format.h>

#include "capture/session.h"
#include "lib/app.h"
#include "lib/logging.h"
#include "lib/save_actions.h"
#include "overlay/overlay_windows.h"

namespace pictavo {

void on_page_ended(App& app, const std::string& label, const std::string& reason) {
  if (!app.windows().exists(label)) return;  // closed meanwhile: nothing is left blank
  if (label.starts_with(kOverlayPrefix)) {
    close_overlays(app);
    reset_session(app);
    report_capture_failure(app, fmt::format("overlay page of {} ended: {}", label, reason));
    return;
  }
  if (label.starts_with("toast-")) {
    // A toast's page closes its own window; without it the window would stay for good.
    logging::overlay().warn("page of {} ended: {}, closing it", label, reason);
    if (auto closed = app.windows().destroy(label); !closed) {
      logging::overlay().warn("could not close {}: {}", label, closed.error());
    }
    return;
  }
  logging::lib().warn("page of {} ended: {}, loading it again", label, reason);
  if (auto reloaded = app.windows().reload(label); !reloaded) {
    logging::lib().error("could not reload {}: {}", label, reloaded.error());
  }
}

}  // namespace pictavo
