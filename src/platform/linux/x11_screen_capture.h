#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/screen_capture.h"

namespace pictavo {

// Monitors from XRandR, pixels through shared memory (XShm) into reused segments, windows
// from the window manager's stacking list or, without one, the root's children. Opens its
// own connections to `display_name`, so it never touches GDK's. Every monitor reports the
// scale that `scale_factor` answers at the time of the listing: X11 has one scale for the whole
// display, and the user may change it while the program runs. Called from any thread.
std::unique_ptr<ScreenCapture> make_x11_screen_capture(std::string display_name,
                                                       std::function<double()> scale_factor);
// The same with a scale that never changes.
std::unique_ptr<ScreenCapture> make_x11_screen_capture(std::string display_name,
                                                       double scale_factor);

}  // namespace pictavo
