/*
 * Picks a codec from a path's extension, runs it in memory and hands the finished bytes to the
 * file writer. encode_and_write drives the chain: folders first, then encode_image with the format
 * from format_for_path, then the write. Because encoding ends before the target is touched, a
 * codec failure leaves an existing file as it was, though newly made folders stay.
 */
#include "output/encode.h"

#include <chrono>

#include "lib/logging.h"
#include "output/file_write.h"
#include "output/jpeg_encoder.h"
#include "output/png_encoder.h"

namespace pictavo {

namespace fs = std::filesystem;

ImageFormat format_for_path(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return ImageFormat::Png;
  // The text after the last dot decides: "a.png.JPG" gives "JPG", lowered to "jpg", hence JPEG,
  // while "photo." gives an empty extension and falls through to PNG.
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "jpg" || extension == "jpeg" ? ImageFormat::Jpeg : ImageFormat::Png;
}

std::string_view format_label(ImageFormat format) {
  return format == ImageFormat::Jpeg ? "jpg" : "png";
}

std::expected<std::vector<std::uint8_t>, std::string> encode_image(const RgbaImage& image,
                                                                   ImageFormat format,
                                                                   std::uint8_t jpg_quality) {
  const auto start = std::chrono::steady_clock::now();
  auto encoded = format == ImageFormat::Jpeg ? encode_jpeg(image, jpg_quality) : encode_png(image);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // A failed encode logs no timing; its error goes back to the caller unchanged.
  if (encoded) {
    logging::output().info("encode_ms={} format={}", elapsed.count(), format_label(format));
  }
  return encoded;
}

std::expected<void, std::string> encode_and_write(const RgbaImage& image, const fs::path& path,
                                                  std::uint8_t jpg_quality) {
  // A bare file name has no parent, so there is no folder to create.
  if (path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  auto encoded = encode_image(image, format_for_path(path), jpg_quality);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  if (auto written = write_file_replacing(path, *encoded); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

}  // namespace pictavo
