/*
 * Reads a selection rectangle from JSON in either of two shapes and reports the first fault it
 * meets. Both shapes fill the same four slots in the order x, y, w, h, so [1,2,3,4] equals
 * {"x":1,"y":2,"w":3,"h":4}.
 */
#include "lib/css_rect.h"

#include <fmt/format.h>

#include <array>

namespace pictavo {

std::expected<CssRect, std::string> css_rect_from_json(const nlohmann::json& value) {
  static constexpr std::array<const char*, 4> kKeys = {"x", "y", "w", "h"};
  std::array<double, 4> numbers{};
  if (value.is_array()) {
    // Extra elements are an error, while extra members of an object are ignored.
    if (value.size() != 4) {
      return std::unexpected(fmt::format("rect: expected 4 numbers, got {}", value.size()));
    }
    for (std::size_t i = 0; i < 4; ++i) {
      if (!value[i].is_number()) {
        return std::unexpected(fmt::format("rect[{}]: expected a number", i));
      }
      numbers[i] = value[i].get<double>();
    }
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      auto member = value.find(kKeys[i]);
      if (member == value.end()) {
        return std::unexpected(fmt::format("rect: missing field `{}`", kKeys[i]));
      }
      if (!member->is_number()) {
        return std::unexpected(fmt::format("rect.{}: expected a number", kKeys[i]));
      }
      numbers[i] = member->get<double>();
    }
  } else {
    return std::unexpected(
        fmt::format("rect: expected an object or an array, got {}", value.type_name()));
  }
  // Only the types were checked: negative or zero sizes pass through.
  return CssRect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace pictavo
