#pragma once
// Encoding an image in the format its file name asks for, and writing it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rgba_image.h"

namespace pictavo {

enum class ImageFormat { Png, Jpeg };

// JPEG for the extension "jpg" or "jpeg" in any ASCII case, PNG for everything else. The
// extension follows the last dot of the final component; ".jpg" alone and ".." have none.
ImageFormat format_for_path(const std::filesystem::path& path);

// "png" or "jpg" (also for .jpeg files).
std::string_view format_label(ImageFormat format);

// Encodes in memory and logs "encode_ms={} format={}" (the encoding alone).
std::expected<std::vector<std::uint8_t>, std::string> encode_image(const RgbaImage& image,
                                                                   ImageFormat format,
                                                                   std::uint8_t jpg_quality);

// Creates the missing parent folders, encodes as the extension says and writes the whole file,
// creating it or replacing its contents. Errors carry the system's or the codec's text.
std::expected<void, std::string> encode_and_write(const RgbaImage& image,
                                                  const std::filesystem::path& path,
                                                  std::uint8_t jpg_quality);

}  // namespace pictavo
