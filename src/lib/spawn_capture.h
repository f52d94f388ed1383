#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lib/capture_mode.h"

namespace pictavo {

struct App;

// Requests one capture and returns at once; the delay waits on a main-loop timer, the
// session start runs on a worker. Any thread.
void spawn_capture(App& app, CaptureMode mode, std::uint8_t delay_s);

// Honours "--capture [area|fullscreen|window]" anywhere in `args`. True when a capture
// was requested.
bool handle_capture_args(App& app, const std::vector<std::string>& args);

}  // namespace pictavo
