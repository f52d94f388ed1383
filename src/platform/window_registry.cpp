/*
 * Builds the shared error texts for window labels and decides whether a requested window size has
 * an area.
 */
#include "platform/window_registry.h"

#include <fmt/format.h>

namespace pictavo {

std::string window_not_found(std::string_view label) {
  return fmt::format("window not found: {}", label);
}

std::string window_exists(std::string_view label) {
  return fmt::format("a window labelled {} already exists", label);
}

std::expected<void, std::string> check_window_size(std::string_view label, int width, int height) {
  // Zero fails as well as negative: 0x600 has no area.
  if (width <= 0 || height <= 0) {
    return std::unexpected(fmt::format("cannot resize {} to {}x{}", label, width, height));
  }
  return {};
}

}  // namespace pictavo
