/*
 * Picks the primary monitor from a fresh listing.
 */
#include "platform/screen_capture.h"

#include <algorithm>

namespace pictavo {

std::expected<std::optional<MonitorInfo>, std::string> ScreenCapture::primary_monitor() {
  auto monitors = list_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // No monitors is no error; front() below needs at least one.
  if (monitors->empty()) return std::nullopt;
  auto primary = std::ranges::find_if(*monitors, &MonitorInfo::is_primary);
  return primary != monitors->end() ? *primary : monitors->front();
}

}  // namespace pictavo
