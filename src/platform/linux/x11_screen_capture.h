#pragma once
#include <memory>
#include <string>

#include "platform/screen_capture.h"

namespace pictavo {

// Monitors from XRandR, pixels through shared memory (XShm) into reused segments, windows
// from the window manager's stacking list or, without one, the root's children. Opens its
// own connections to `display_name`, so it never touches GDK's. Every monitor reports
// `scale_factor`: X11 has one scale for the whole display.
std::unique_ptr<ScreenCapture> make_x11_screen_capture(std::string display_name,
                                                       double scale_factor);

}  // namespace pictavo
