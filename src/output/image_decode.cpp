/*
 * Turns PNG or JPEG bytes into an RgbaImage with four bytes a pixel. The codec is chosen by
 * signature, by the caller's format or by a file's extension, and these routes all end in
 * decode_png or decode_jpeg. Both decoders read the header first, pass its dimensions through
 * check_size, then allocate and decode. Failures come back as text, without a partly decoded
 * image.
 */
#include "output/image_decode.h"

#include <fmt/format.h>
#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "lib/durable_file.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegSignature = "\xff\xd8\xff";
// Text, ICC and other ancillary chunks may hold at most this much, inflated, in all.
constexpr std::size_t kPngChunkCache = std::size_t{32} << 20;

// Takes 64-bit sides so that the product can't wrap: the side checks run first, which keeps width
// * height below 2^32. The limits are inclusive: 16384 x 8192 is exactly 2^27 pixels and passes,
// while 16384 x 8193 is refused.
std::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height,
                                            std::string_view format) {
  if (width == 0 || height == 0) {
    return std::unexpected(fmt::format("{} image has no pixels ({} x {})", format, width, height));
  }
  if (width > kMaxDecodedSide || height > kMaxDecodedSide || width * height > kMaxDecodedPixels) {
    return std::unexpected(fmt::format(
        "{} image too large to decode: {} x {} pixels (at most {} a side and {} in all)", format,
        width, height, kMaxDecodedSide, kMaxDecodedPixels));
  }
  return {};
}

// Frees the context on each return path of decode_png, early errors included.
struct SpngDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

std::string png_error(int status) {
  return fmt::format("PNG decoding failed: {}", spng_strerror(status));
}

std::expected<RgbaImage, std::string> decode_png(std::string_view bytes) {
  const std::unique_ptr<spng_ctx, SpngDeleter> context(spng_ctx_new(0));
  if (!context) return std::unexpected(std::string("PNG decoding failed: out of memory"));
  spng_ctx* png = context.get();
  // No chunk can be longer than the input; the cache bounds what compressed text inflates to.
  const std::size_t chunk_limit = std::min<std::size_t>(bytes.size(), INT32_MAX);
  // From here the first non-zero status skips the remaining calls and is the one reported. The
  // limits must be set before the header is read, since spng applies them while parsing; an
  // overlong side therefore fails with spng's own message.
  int status = spng_set_image_limits(png, kMaxDecodedSide, kMaxDecodedSide);
  if (status == 0) status = spng_set_chunk_limits(png, chunk_limit, kPngChunkCache);
  // spng reads from this memory without copying it, so bytes must stay valid until decoding is
  // done.
  if (status == 0) status = spng_set_png_buffer(png, bytes.data(), bytes.size());
  spng_ihdr header{};
  if (status == 0) status = spng_get_ihdr(png, &header);
  if (status != 0) return std::unexpected(png_error(status));
  // The side limits given to spng don't bound the pixel total, so 60000 x 60000 gets past them and
  // is stopped here.
  if (auto fits = check_size(header.width, header.height, "PNG"); !fits) {
    return std::unexpected(fits.error());
  }

  std::size_t size = 0;
  // The size is for the RGBA8 output, not for the file's own colour type, and must match the
  // format passed to spng_decode_image: a 10 x 10 palette image needs 400 bytes.
  status = spng_decoded_image_size(png, SPNG_FMT_RGBA8, &size);
  if (status != 0) return std::unexpected(png_error(status));
  RgbaImage image{header.width, header.height, PixelBytes(size)};
  // tRNS becomes alpha; no gamma correction, so the samples stay as the file has them.
  status = spng_decode_image(png, image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (status != 0) return std::unexpected(png_error(status));
  return image;
}

struct TurboJpegDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

std::expected<RgbaImage, std::string> decode_jpeg(std::string_view bytes) {
  const std::unique_ptr<void, TurboJpegDeleter> handle(tjInitDecompress());
  if (!handle) {
    // Without a handle, the null argument asks for the library's global error text.
    return std::unexpected(fmt::format("JPEG decoding failed: {}", tjGetErrorStr2(nullptr)));
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  // Parses the header without decoding pixels. Subsampling and colour space are required outputs
  // that aren't used afterwards.
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) !=
      0) {
    return std::unexpected(fmt::format("JPEG decoding failed: {}", tjGetErrorStr2(handle.get())));
  }
  // A negative value cast straight to uint64_t would become huge; raising it to 0 first makes
  // check_size report an image without pixels.
  if (auto fits = check_size(static_cast<std::uint64_t>(std::max(width, 0)),
                             static_cast<std::uint64_t>(std::max(height, 0)), "JPEG");
      !fits) {
    return std::unexpected(fits.error());
  }

  RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  // Widening the first factor makes the whole product size_t arithmetic. The buffer has no row
  // padding, which agrees with the pitch of 0 below, meaning width * 4 bytes a row.
  image.pixels.resize(std::size_t{image.width} * image.height * 4);
  // TJPF_RGBA fills the fourth byte with 255. Warnings count as failures: a truncated file
  // would otherwise come out with a grey lower part. The scan limit stops progressive files
  // built to make decoding take forever.
  if (tjDecompress2(handle.get(), data, size, image.pixels.data(), width, 0, height, TJPF_RGBA,
                    TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    // The text belongs to the handle, so it is copied into the result before the handle is
    // destroyed.
    return std::unexpected(fmt::format("JPEG decoding failed: {}", tjGetErrorStr2(handle.get())));
  }
  return image;
}

}  // namespace

// Input shorter than a signature, empty input included, matches neither and ends in the error.
std::expected<RgbaImage, std::string> decode_image(std::string_view bytes) {
  if (bytes.starts_with(kPngSignature)) return decode_png(bytes);
  if (bytes.starts_with(kJpegSignature)) return decode_jpeg(bytes);
  return std::unexpected(std::string("Unsupported image data: neither PNG nor JPEG"));
}

std::expected<RgbaImage, std::string> decode_image(std::string_view bytes, ImageFormat format) {
  return format == ImageFormat::Jpeg ? decode_jpeg(bytes) : decode_png(bytes);
}

// Unlike format_for_path, which falls back to PNG, this refuses unknown extensions: "scan.gif" and
// "scan." are errors here. The lowered copy is for comparing, while the message shows the
// extension as written.
std::expected<ImageFormat, std::string> decodable_format_for_path(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0 || name == "..") {
    return std::unexpected(fmt::format("Cannot decode {}: the file name has no extension", name));
  }
  const std::string extension = name.substr(dot + 1);
  std::string lower = extension;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "png") return ImageFormat::Png;
  if (lower == "jpg" || lower == "jpeg") return ImageFormat::Jpeg;
  return std::unexpected(
      fmt::format("Cannot decode {}: \".{}\" is not a supported image type", name, extension));
}

// Reading comes before the extension check, so an unreadable file reports the read error even when
// its extension is unsupported. The content's signature isn't consulted: PNG data named "a.jpg"
// goes to the JPEG decoder and fails there.
std::expected<RgbaImage, std::string> decode_image_file(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error().message());
  auto format = decodable_format_for_path(path);
  if (!format) return std::unexpected(format.error());
  return decode_image(*bytes, *format);
}

}  // namespace pictavo
