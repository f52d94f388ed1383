/*
 * Describes a frozen frame to the overlay page as JSON and measures the scale between the two.
 * get_frame_info finds the frame by window label under the frames lock and reports the scale from
 * pixel_scale, the same function that maps the finished selection, so both sides convert alike.
 */
#include "capture/frame_info.h"

#include "lib/app.h"
#include "lib/settings_store.h"

namespace pictavo {

double pixel_scale(const Frame& frame) {
  // A 3000 pixel wide monitor at scale factor 1.5 is 2000 page pixels wide; an image of 3000
  // pixels then gives 1.5 image pixels per page pixel.
  double logical_width = frame.width / frame.scale_factor;
  return logical_width > 0 ? frame.pixels.width / logical_width : 1.0;
}

std::expected<nlohmann::ordered_json, std::string> get_frame_info(App& app,
                                                                  const std::string& label) {
  // Copied first, so the frames lock is never held while the settings lock is taken.
  auto settings = settings_to_json(current_settings(app));
  auto frames = app.capture.frames.lock();
  if (!frames) return std::unexpected(std::string("Frame lock poisoned"));
  auto found = (*frames)->find(label);
  if (found == (*frames)->end()) return std::unexpected(std::string("No frame for this window"));
  const Frame& frame = found->second;

  std::string mode;
  // A failed mode lock leaves the text empty and does not fail the call.
  if (auto locked_mode = app.capture.mode.lock()) mode = **locked_mode;
  // Created as an array, so a frame without windows yields [] and not null.
  auto windows = nlohmann::ordered_json::array();
  for (const WindowRect& window : frame.windows) {
    windows.push_back({{"title", window.title},
                       {"appName", window.app_name},
                       {"x", window.x},
                       {"y", window.y},
                       {"w", window.w},
                       {"h", window.h}});
  }
  return nlohmann::ordered_json{{"imageUrl", "frame/" + label},
                                {"imageW", frame.pixels.width},
                                {"imageH", frame.pixels.height},
                                {"scaleFactor", pixel_scale(frame)},
                                {"logicalW", frame.width / frame.scale_factor},
                                {"logicalH", frame.height / frame.scale_factor},
                                {"isPrimary", frame.is_primary},
                                {"mode", mode},
                                {"windows", windows},
                                {"settings", std::move(settings)}};
}

}  // namespace pictavo
