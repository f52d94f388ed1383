#pragma once
// Baseline JFIF JPEG through libjpeg-turbo: YCbCr without chroma subsampling, the standard
// quantisation tables scaled by quality, standard Huffman tables. Alpha is dropped, not blended.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lib/rgba_image.h"

namespace pictavo {

inline constexpr std::uint32_t kMaxJpegDimension = 65535;

// quality 0 encodes as 1 and anything above 100 as 100.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbaImage& image,
                                                                  std::uint8_t quality);

}  // namespace pictavo
