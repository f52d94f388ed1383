#pragma once
// Adaptive PNG row filtering for 8-bit RGBA: each row gets the filter (None, Sub, Up, Average,
// Paeth) whose output has the smallest sum of absolute values, read as signed bytes.
#include <cstdint>
#include <span>

namespace pictavo {

// Writes the filter type byte and then row.size() filtered bytes to out. prev is the row above,
// unfiltered, with row.size() bytes; zeros for the first row of the image.
void filter_png_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> prev,
                    std::uint8_t* out);

}  // namespace pictavo
