#pragma once
// Decoding PNG and JPEG into 8-bit RGBA: the overlay's annotated selection and the history's
// image files. PNG transparency is kept; JPEG comes out opaque. Sizes past the limits below are
// refused from the header, before any pixel memory is taken.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/rgba_image.h"
#include "output/encode.h"

namespace pictavo {

inline constexpr std::uint32_t kMaxDecodedSide = 65535;
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 27;  // 512 MiB of RGBA

// The format the content's signature shows.
std::expected<RgbaImage, std::string> decode_image(std::string_view bytes);

// As `format`, whatever the content looks like.
std::expected<RgbaImage, std::string> decode_image(std::string_view bytes, ImageFormat format);

// The format named by the extension ".png", ".jpg" or ".jpeg", in any ASCII case; any other
// extension, or none, is an error.
std::expected<ImageFormat, std::string> decodable_format_for_path(
    const std::filesystem::path& path);

// Reads the whole file and decodes it as its extension says.
std::expected<RgbaImage, std::string> decode_image_file(const std::filesystem::path& path);

}  // namespace pictavo
