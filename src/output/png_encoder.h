#pragma once
// PNG encoding: 8-bit RGBA, not interlaced, adaptive row filters, libdeflate's fastest level.
// Large images are cut into bands of rows that are filtered and compressed on several threads,
// then joined into one zlib stream.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lib/rgba_image.h"

namespace pictavo {

struct PngEncodeOptions {
  unsigned parts = 0;    // row bands compressed independently; 0: chosen from the image size
  unsigned threads = 0;  // threads at work, the caller's included; 0: the cores, at most 4
};

std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    const RgbaImage& image, const PngEncodeOptions& options = {});

}  // namespace pictavo
