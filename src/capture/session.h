#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "lib/capture_mode.h"
#include "platform/window_service.h"

namespace pictavo {

struct App;

// Claims the session and freezes the monitors. Worker thread.
std::expected<void, std::string> start_session(App& app, CaptureMode mode);
// A full-screen capture keeps the monitor under the pointer (physical desktop pixels),
// else the primary one, else the first.
std::optional<std::size_t> pick_fullscreen_frame(const std::vector<Frame>& frames,
                                                 std::optional<Point> pointer);
// Drops the frames (unless their lock is poisoned), then clears `busy`. Any thread.
void reset_session(App& app);

}  // namespace pictavo
