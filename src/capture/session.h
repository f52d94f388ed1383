#pragma once
#include <expected>
#include <string>

#include "lib/capture_mode.h"

namespace pictavo {

struct App;

// Claims the session and freezes the monitors. Worker thread.
std::expected<void, std::string> start_session(App& app, CaptureMode mode);
// Drops the frames (unless their lock is poisoned), then clears `busy`. Any thread.
void reset_session(App& app);

}  // namespace pictavo
