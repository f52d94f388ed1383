/*
 * Puts a label check in front of the backend's hooks: each public call first asks the backend's
 * exists(), and the hook runs only if the answer fits. No state is kept here, so the backend's own
 * record of windows decides every check. Hooks that can fail have their result passed on; after a
 * void hook the caller gets the success of the checks alone.
 */
#include "platform/window_service.h"

#include "platform/window_registry.h"

namespace pictavo {

std::expected<void, std::string> WindowService::known(const std::string& label) const {
  if (!exists(label)) return std::unexpected(window_not_found(label));
  return {};
}

// The one check that runs the other way round: a label already in use is refused before the
// backend builds anything. Later calls find the new window only through exists().
std::expected<void, std::string> WindowService::create(const WindowAttributes& attributes) {
  if (exists(attributes.label)) return std::unexpected(window_exists(attributes.label));
  return create_impl(attributes);
}

std::expected<void, std::string> WindowService::show(const std::string& label) {
  if (auto found = known(label); !found) return found;
  return show_impl(label);
}

std::expected<void, std::string> WindowService::focus(const std::string& label) {
  if (auto found = known(label); !found) return found;
  return focus_impl(label);
}

std::expected<void, std::string> WindowService::destroy(const std::string& label) {
  auto found = known(label);
  // `found` is settled before the hook runs, so the answer stays a success although the label may
  // name nothing afterwards.
  if (found) destroy_impl(label);
  return found;
}

std::expected<void, std::string> WindowService::reload(const std::string& label) {
  auto found = known(label);
  if (found) reload_impl(label);
  return found;
}

std::expected<bool, std::string> WindowService::is_visible(const std::string& label) const {
  // The error is wrapped anew because an expected<void> cannot be returned as an expected<bool>.
  if (auto found = known(label); !found) return std::unexpected(found.error());
  return is_visible_impl(label);
}

std::expected<void, std::string> WindowService::set_physical_rect(const std::string& label,
                                                                  PhysicalRect rect) {
  auto found = known(label);
  if (found) set_physical_rect_impl(label, rect);
  return found;
}

std::expected<void, std::string> WindowService::resize(const std::string& label, int width,
                                                       int height) {
  // The label is checked first, so an unknown window with a bad size reports the unknown window.
  auto allowed = known(label);
  if (allowed) allowed = check_window_size(label, width, height);
  if (allowed) resize_impl(label, width, height);
  return allowed;
}

std::expected<void, std::string> WindowService::move_physical(const std::string& label, int x,
                                                              int y) {
  auto found = known(label);
  if (found) move_physical_impl(label, x, y);
  return found;
}

// An unknown label gives the same nullopt as a window whose place the backend cannot tell.
std::optional<PhysicalRect> WindowService::outer_rect(const std::string& label) const {
  if (!exists(label)) return std::nullopt;
  return outer_rect_impl(label);
}

std::expected<void, std::string> WindowService::start_drag(const std::string& label) {
  auto found = known(label);
  if (found) start_drag_impl(label);
  return found;
}

std::expected<void, std::string> WindowService::prepare_backdrop(const std::string& label,
                                                                 const RgbaImage& frame,
                                                                 std::uint8_t dim) {
  if (auto found = known(label); !found) return found;
  // Widening before multiplying matters: in 32 bits, 32768 × 32768 × 4 would wrap to 0 and even an
  // empty buffer would pass. A longer buffer is accepted.
  if (frame.width == 0 || frame.height == 0 ||
      frame.pixels.size() < std::size_t{frame.width} * frame.height * 4) {
    return std::unexpected(std::string("the frame has no pixels to show"));
  }
  return prepare_backdrop_impl(label, frame, dim);
}

std::expected<void, std::string> WindowService::show_backdrop(const std::string& label) {
  if (auto found = known(label); !found) return found;
  return show_backdrop_impl(label);
}

// A script for a label that names no window is dropped silently, so callers need not check first.
void WindowService::evaluate(const std::string& label, const std::string& script) {
  if (exists(label)) evaluate_impl(label, script);
}

}  // namespace pictavo
