#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lib/rgba_image.h"

namespace pictavo {

// Another program's window as seen on one monitor, in page pixels from its top-left corner.
struct WindowRect {
  std::string title;
  std::string app_name;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// One monitor's frozen capture.
struct Frame {
  RgbaImage pixels;
  std::vector<WindowRect> windows;
  double scale_factor = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;
};

}  // namespace pictavo
