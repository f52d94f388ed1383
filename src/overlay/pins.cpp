/*
 * Keeps finished captures in a registry keyed by window label and gives each one a small floating
 * window. create_pin stores the image, then has the main thread create, place, show and focus the
 * window; get_pin_info and pin_action later find the image by that same label, and close_pin drops
 * both. The registry's lock is held only while the map is read or changed, never across window
 * calls or dialogs.
 */
#include "overlay/pins.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/app.h"
#include "lib/save_actions.h"
#include "lib/uuid.h"

namespace pictavo {
namespace {

constexpr int kMinPinSize = 40;

// Converting an out-of-range double to an integer is undefined, hence the clamp before the cast.
// NaN is answered first because it would pass through std::clamp unchanged. Truncation goes toward
// zero, so -10.7 becomes -10.
std::int32_t to_pixel(double value) {
  if (std::isnan(value)) return 0;
  double truncated = std::trunc(value);
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(truncated, kLow, kHigh));
}

// Page pixels to a whole window size; never below the smallest pin a user can still grab.
int pin_extent(double page_pixels) {
  // Written as a negated "greater than" so that NaN, for which every such comparison is false,
  // also gives the minimum. The upper cap keeps the cast to int in range.
  if (!(page_pixels > kMinPinSize)) return kMinPinSize;
  return static_cast<int>(std::min(std::round(page_pixels), 32767.0));
}

WindowAttributes pin_attributes(const std::string& label, const CssRect& rect) {
  WindowAttributes attributes;
  attributes.label = label;
  attributes.title = "Pictavo Pin";
  attributes.width = pin_extent(rect.w);
  attributes.height = pin_extent(rect.h);
  attributes.resizable = false;
  attributes.decorations = false;
  attributes.always_on_top = true;
  attributes.taskbar = false;
  attributes.shadow = true;
  // create_pin moves the window before it shows it, so it does not appear in one place and jump to
  // another.
  attributes.visible = false;
  attributes.focus = true;
  return attributes;
}

std::expected<RgbaImage, std::string> pin_image(App& app, const std::string& label) {
  auto pins = app.capture.pins.lock();
  if (!pins) return std::unexpected(std::string("Pin lock poisoned"));
  auto found = (*pins)->find(label);
  if (found == (*pins)->end()) return std::unexpected(std::string("Pin not found"));
  return found->second;
}

}  // namespace

// The sum is made in doubles and converted once: x 100.5 at scale 1.5 on a monitor starting at
// 1920 gives 2070.75, so 2070.
std::pair<std::int32_t, std::int32_t> pin_position(const CssRect& rect, const PinOrigin& origin) {
  return {to_pixel(rect.x * origin.scale + origin.monitor_x),
          to_pixel(rect.y * origin.scale + origin.monitor_y)};
}

std::expected<void, std::string> create_pin(App& app, RgbaImage image, const CssRect& rect,
                                            const PinOrigin& origin) {
  std::string label = std::string(kPinPrefix) + uuid_hex(random_uuid());
  {
    // The image goes in before the window exists, so the page finds it on its first request. The
    // inner scope releases the lock before the wait for the main thread, which may itself need the
    // lock in close_pin.
    auto pins = app.capture.pins.lock();
    if (!pins) return std::unexpected(std::string("Pin lock poisoned"));
    (*pins)->insert_or_assign(label, std::move(image));
  }
  auto [x, y] = pin_position(rect, origin);
  // Capturing locals by reference works because this call waits for the lambda's result. The first
  // step that fails ends the sequence and its error is returned.
  return on_main_thread(app, [&app, &label, &rect, x, y]() -> std::expected<void, std::string> {
    WindowService& windows = app.windows();
    if (auto created = windows.create(pin_attributes(label, rect)); !created) return created;
    if (auto placed = windows.move_physical(label, x, y); !placed) return placed;
    if (auto shown = windows.show(label); !shown) return shown;
    return windows.focus(label);
  });
}

std::expected<nlohmann::ordered_json, std::string> get_pin_info(App& app,
                                                                const std::string& label) {
  auto pins = app.capture.pins.lock();
  if (!pins) return std::unexpected(std::string("Pin lock poisoned"));
  auto found = (*pins)->find(label);
  if (found == (*pins)->end()) return std::unexpected(std::string("Pin not found"));
  // The label already carries its prefix, so the URL reads "pin/pin-" followed by the hex id.
  return nlohmann::ordered_json{{"imageUrl", "pin/" + label},
                                {"width", found->second.width},
                                {"height", found->second.height}};
}

std::expected<void, std::string> pin_action(App& app, const std::string& label,
                                            const std::string& action) {
  // Copied out so that no other pin or the image route waits on a slow dialog.
  auto image = pin_image(app, label);
  if (!image) return std::unexpected(image.error());
  Settings settings = current_settings(app);
  if (action == "copy") return copy_action(app, *image, settings, CopySource::Pin);
  if (action == "save") {
    auto saved = save_action(app, *image, settings);
    if (!saved) return std::unexpected(saved.error());
    return {};
  }
  if (action == "save_as") {
    auto saved = save_with_dialog(app, *image, settings);
    if (!saved) return std::unexpected(saved.error());
    return {};
  }
  return std::unexpected(std::string("Unknown pin action"));
}

std::expected<void, std::string> close_pin(App& app, const std::string& label) {
  // A failed lock skips only the erase; the window is still destroyed. The lock ends with this
  // statement, before the window call.
  if (auto pins = app.capture.pins.lock()) (*pins)->erase(label);
  return app.windows().destroy(label);
}

}  // namespace pictavo
