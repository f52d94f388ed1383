#pragma once
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace pictavo {

// A selection in page pixels of an overlay, from the monitor's top-left corner.
struct CssRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// An object {x, y, w, h} or an array of four numbers.
std::expected<CssRect, std::string> css_rect_from_json(const nlohmann::json& value);

}  // namespace pictavo
