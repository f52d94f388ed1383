#pragma once
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rgba_image.h"
#include "platform/screen_capture.h"

typedef struct _GdkDisplay GdkDisplay;

namespace pictavo {

// Monitors from sway (`swaymsg -t get_outputs`) when SWAYSOCK is set, else from GDK; pixels
// read in process with the wlroots screen-copy protocol (grim when that connection cannot be
// made), or through the Screenshot portal where the compositor offers no screen copy. The output
// sway has focused, which follows the pointer while no window of ours is focused, is marked
// primary: Wayland answers no global pointer position. Build it on the main thread; then call it
// from any thread.
std::unique_ptr<ScreenCapture> make_wayland_screen_capture(GdkDisplay* display);

// The active outputs of a `swaymsg -t get_outputs` answer, in physical pixels.
std::expected<std::vector<MonitorInfo>, std::string> parse_sway_outputs(std::string_view json);
// A binary PPM (P6, 8 bits per channel) as opaque RGBA.
std::expected<RgbaImage, std::string> parse_ppm(std::string_view data);

}  // namespace pictavo
