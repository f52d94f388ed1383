#pragma once
// Freezes every monitor at once: one thread per monitor, joined in monitor order.
#include <expected>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "lib/capture_mode.h"
#include "platform/screen_capture.h"

namespace pictavo {

std::expected<std::vector<Frame>, std::string> capture_monitors(ScreenCapture& screen,
                                                                CaptureMode mode);

// One monitor of a listing, on the calling thread; its window list is empty.
std::expected<Frame, std::string> capture_monitor(ScreenCapture& screen,
                                                  const MonitorInfo& monitor);

// The windows as seen on the frame's monitor, clipped to it, in page pixels; those smaller
// than 20 × 20 there are dropped.
std::vector<WindowRect> window_rects_for(const Frame& frame,
                                         const std::vector<WindowRecord>& windows);

}  // namespace pictavo
