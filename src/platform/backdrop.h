#pragma once
// A frozen frame as an overlay window paints it itself, dimmed as the overlay page first
// draws it. The window shows it the moment the overlay is placed, while the page still draws
// the frame into its canvas, which at 3840×2160 takes longer than everything else on the way.
#include <cstdint>

#include "lib/rgba_image.h"

namespace pictavo {

// Rows [first, first + count) of `image` under black of opacity `dim`/255, blended as a web
// view blends it, one word 0x00RRGGBB a pixel (alpha dropped: frames are opaque), into `out`,
// which holds count × width words. The rows must lie within the image's pixels.
void dim_rows(const RgbaImage& image, std::uint32_t first, std::uint32_t count, std::uint8_t dim,
              std::uint32_t* out);

}  // namespace pictavo
