/*
 * Compresses an RgbaImage to JPEG bytes in memory with one TurboJPEG call. Dimensions and buffer
 * length are checked beforehand, because the library gets a bare pointer and can't tell how much
 * memory lies behind it. The handle and the output buffer are owned by smart pointers, so error
 * returns release them too.
 */
#include "output/jpeg_encoder.h"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace pictavo {
namespace {

struct HandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct BufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbaImage& image,
                                                                  std::uint8_t quality) {
  // The upper bound also makes the later casts of width and height to int lossless.
  if (image.width < 1 || image.height < 1 || image.width > kMaxJpegDimension ||
      image.height > kMaxJpegDimension) {
    return std::unexpected(fmt::format(
        "Invalid image size ({} x {}) to encode as JPEG: width and height must be >= 1 and <= "
        "65535",
        image.width, image.height));
  }
  // Computed in size_t, as 65535 x 65535 x 4 exceeds 32 bits. A 3 x 2 image needs 24 bytes; a
  // longer buffer is accepted and its tail ignored.
  const std::size_t needed = std::size_t{image.width} * image.height * 4;
  if (image.pixels.size() < needed) {
    return std::unexpected(fmt::format("Image buffer holds {} bytes; {} x {} RGBA needs {}",
                                       image.pixels.size(), image.width, image.height, needed));
  }

  const std::unique_ptr<void, HandleDeleter> handle(tjInitCompress());
  if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));

  // A null pointer tells TurboJPEG to allocate the output itself, which is why tjFree must release
  // it.
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  // TJPF_RGBA reads four bytes a pixel and ignores the fourth, so the colour values go in
  // unchanged. Accurate DCT: the fast one loses visible precision at the high qualities used.
  const int status = tjCompress2(handle.get(), image.pixels.data(), static_cast<int>(image.width),
                                 0, static_cast<int>(image.height), TJPF_RGBA, &raw, &size,
                                 TJSAMP_444, std::clamp<int>(quality, 1, 100), TJFLAG_ACCURATEDCT);
  // Ownership is taken before the status check, so a buffer left by a failed call is freed as
  // well.
  const std::unique_ptr<unsigned char, BufferDeleter> buffer(raw);
  if (status != 0) return std::unexpected(std::string(tjGetErrorStr2(handle.get())));
  return std::vector<std::uint8_t>(buffer.get(), buffer.get() + size);
}

}  // namespace pictavo
