#pragma once
// Monitors, their pixels and the other programs' windows. Every operation may run on any
// thread, and captures of different monitors run at the same time.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/rgba_image.h"

namespace pictavo {

struct MonitorInfo {
  std::string name;
  std::int32_t x = 0;  // physical pixels of the virtual desktop
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  bool is_primary = false;
};

// A visible top-level window of another program, front to back in a listing.
struct WindowRecord {
  std::string title;
  std::string app_name;
  std::int32_t x = 0;  // its visible frame, physical desktop pixels
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The current monitors in a stable order.
  virtual std::expected<std::vector<MonitorInfo>, std::string> list_monitors() = 0;
  // The full physical rectangle of a monitor from a listing, as opaque RGBA; nothing when
  // that monitor is no longer there (unplugged or moved off the screen since the listing).
  virtual std::expected<std::optional<RgbaImage>, std::string> capture(
      const MonitorInfo& monitor) = 0;
  // Front to back, without minimised, empty or own windows and without the desktop.
  virtual std::expected<std::vector<WindowRecord>, std::string> list_windows() = 0;
  // The monitor marked primary, or the first when none is; nothing without monitors.
  virtual std::expected<std::optional<MonitorInfo>, std::string> primary_monitor();
};

}  // namespace pictavo
