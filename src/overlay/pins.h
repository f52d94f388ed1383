#pragma once
// Pins: finished captures kept on screen in small borderless windows that float above the
// others, each with its image in the pin registry until it is closed.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/css_rect.h"
#include "lib/rgba_image.h"

namespace pictavo {

struct App;

inline constexpr std::string_view kPinPrefix = "pin-";

// The monitor a selection was made on: its physical origin and its scale factor.
struct PinOrigin {
  std::int32_t monitor_x = 0;
  std::int32_t monitor_y = 0;
  double scale = 1.0;
};

// Where the pin window goes: rect.x × scale + monitor x (and likewise y), truncated toward
// zero, clamped to 32 bits, a non-number as 0.
std::pair<std::int32_t, std::int32_t> pin_position(const CssRect& rect, const PinOrigin& origin);

// Stores the image under a new label, then builds, places, shows and focuses its window. A
// window failure leaves the image stored. Any thread.
std::expected<void, std::string> create_pin(App& app, RgbaImage image, const CssRect& rect,
                                            const PinOrigin& origin);

// PinInfo of the calling pin window.
std::expected<nlohmann::ordered_json, std::string> get_pin_info(App& app, const std::string& label);

// "copy", "save" or "save_as" on the pin's image. Worker thread.
std::expected<void, std::string> pin_action(App& app, const std::string& label,
                                            const std::string& action);

// Forgets the image and destroys the window. Main thread.
std::expected<void, std::string> close_pin(App& app, const std::string& label);

}  // namespace pictavo
