/*
 * Turns an RGBA image into the bytes of a PNG held in memory. encode_png checks the size and turns
 * a failed allocation into an error string. encode cuts the rows into bands, and run_parts has the
 * threads filter, checksum and compress them, each thread taking the next unclaimed band. The
 * bands then go out in row order as one deflate stream, with their Adler-32 values combined to
 * match. If a band fails to compress or its end is not found, all the filtered rows are compressed
 * again as a single stream.
 */
#include "output/png_encoder.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

#include "lib/populate_pages.h"
#include "output/deflate_join.h"
#include "output/png_filter.h"

namespace pictavo {
namespace {

// The largest width or height PNG allows, 2^31 - 1; chunk lengths have the same limit.
constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;
constexpr std::size_t kMaxChunkLength = 0x7FFFFFFF;
constexpr int kFastestLevel = 1;
constexpr unsigned kMaxThreads = 4;
// Bands below this cost more in restarted matches and joins than they gain.
constexpr std::size_t kMinPartBytes = std::size_t{1} << 20;

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// CMF: deflate with a 32 KiB window; FLG: fastest level, check bits making CMF·256+FLG ≡ 0 mod 31.
constexpr std::array<std::uint8_t, 2> kZlibHeader = {0x78, 0x01};

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// One band of rows and its results. encode sets the rows and buffers, one thread in run_part
// writes size, adler and end, and encode reads them after the threads have joined, so no field
// needs a lock.
struct Part {
  std::uint32_t first_row = 0;
  std::uint32_t end_row = 0;
  // A view into the buffer encode owns for the whole image; the views of different bands do not
  // overlap.
  std::span<std::uint8_t> filtered;
  std::unique_ptr<std::uint8_t[]> compressed;
  std::size_t capacity = 0;
  std::size_t size = 0;  // 0: compression failed
  // Taken over the filtered bytes, not the compressed ones, as the zlib trailer requires.
  std::uint32_t adler = 1;
  std::optional<DeflateEnd> end;  // found for every band but the last
};

void put_u32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  put_u32(bytes.data(), value);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The CRC covers type and data but not the length, hence type_at. data must not point into out,
// since the inserts may move its storage, and must hold at most kMaxChunkLength bytes.
void append_chunk(std::vector<std::uint8_t>& out, std::string_view type,
                  std::span<const std::uint8_t> data) {
  append_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  append_u32(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at));
}

// Adler-32 of A followed by B from the checksums of each and B's length.
std::uint32_t adler32_combine(std::uint32_t adler_a, std::uint32_t adler_b, std::size_t length_b) {
  constexpr std::uint64_t kBase = 65521;
  const std::uint64_t remainder = length_b % kBase;
  std::uint64_t sum1 = adler_a & 0xFFFF;
  std::uint64_t sum2 = (remainder * sum1) % kBase;
  // A fresh checksum starts its low sum at 1, so B counts that 1 again in its low half and once
  // per byte in its high half. Both are taken back here, and adding kBase keeps the unsigned sums
  // from going below zero. For "a" (98, 98) and "b" (99, 99): sum1 = 98 + 99 - 1 = 196 and sum2 =
  // 98 + 98 + 99 - 1 = 294, as for "ab".
  sum1 += (adler_b & 0xFFFF) + kBase - 1;
  sum2 += (adler_a >> 16) + (adler_b >> 16) + kBase - remainder;
  sum1 %= kBase;
  sum2 %= kBase;
  return static_cast<std::uint32_t>(sum2 << 16 | sum1);
}

// The row above comes from the unfiltered image even when it belongs to the previous band, so
// bands can be filtered in any order and give the same bytes as a single pass.
void filter_rows(const RgbaImage& image, std::span<const std::uint8_t> zero_row, Part& part) {
  const std::size_t stride = std::size_t{image.width} * 4;
  const std::uint8_t* pixels = image.pixels.data();
  std::uint8_t* out = part.filtered.data();
  for (std::uint32_t y = part.first_row; y < part.end_row; ++y, out += stride + 1) {
    const std::span row(pixels + y * stride, stride);
    filter_png_row(row, y == 0 ? zero_row : std::span(row.data() - stride, stride), out);
  }
}

// Failure is reported through part, not thrown: a size of 0 or an empty end makes encode fall back
// to a single stream. The last band stays final, so its end is not looked for.
void run_part(const RgbaImage& image, std::span<const std::uint8_t> zero_row,
              libdeflate_compressor* compressor, bool last, Part& part) noexcept {
  filter_rows(image, zero_row, part);
  part.adler = libdeflate_adler32(1, part.filtered.data(), part.filtered.size());
  part.size = libdeflate_deflate_compress(compressor, part.filtered.data(), part.filtered.size(),
                                          part.compressed.get(), part.capacity);
  if (!last && part.size != 0) {
    part.end = find_deflate_end(std::span(part.compressed.get(), part.size));
  }
}

// A count given in the options is taken as it is. Otherwise 16 cores give 4 threads, and an
// unknown core count, reported as 0, gives 1.
unsigned choose_threads(const PngEncodeOptions& options) {
  if (options.threads != 0) return options.threads;
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

// One band per thread: every band but the last is walked again to join it, which costs up to
// 40% of its compression time on photographs, more than finer bands would win back in balance.
unsigned choose_parts(const PngEncodeOptions& options, unsigned threads, std::size_t bytes,
                      std::uint32_t height) {
  // A 1920 x 1080 image filters to 7681 * 1080 = 8295480 bytes, 7 whole MiB, so four threads get 4
  // bands. A count from the options may exceed the threads; only the height limits it, so that no
  // band is empty.
  unsigned parts = options.parts;
  if (parts == 0) {
    parts = static_cast<unsigned>(
        std::clamp<std::size_t>(bytes / kMinPartBytes, 1, std::max(threads, 1u)));
  }
  return std::min(parts, height);
}

// Runs every band, on up to `threads` threads including this one.
void run_parts(const RgbaImage& image, std::span<const std::uint8_t> zero_row,
               std::span<Compressor> compressors, std::span<Part> parts) {
  // fetch_add hands out each index once, so a thread that finishes early takes the next band and
  // no two threads write the same Part.
  std::atomic<std::size_t> next{0};
  auto work = [&](libdeflate_compressor* compressor) noexcept {
    for (std::size_t k; (k = next.fetch_add(1)) < parts.size();) {
      run_part(image, zero_row, compressor, k + 1 == parts.size(), parts[k]);
    }
  };
  // Declared after next so that it is destroyed first: the jthreads join while next still exists,
  // and all bands are done when the function returns. compressors must not be empty; its first
  // entry serves the calling thread.
  std::vector<std::jthread> helpers;
  helpers.reserve(compressors.size() - 1);
  for (std::size_t t = 1; t < compressors.size(); ++t) {
    try {
      helpers.emplace_back(work, compressors[t].get());
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones running, this one included, take the bands
    }
  }
  work(compressors[0].get());
}

std::expected<std::vector<std::uint8_t>, std::string> encode(const RgbaImage& image,
                                                             const PngEncodeOptions& options) {
  const std::size_t stride = std::size_t{image.width} * 4;
  const std::size_t filtered_stride = stride + 1;
  std::size_t filtered_size = 0;
  // Each row grows by its filter type byte. Once this product fits, the smaller stride * height
  // below fits too.
  if (__builtin_mul_overflow(filtered_stride, std::size_t{image.height}, &filtered_size)) {
    return std::unexpected(fmt::format("Image of {} x {} pixels is too large to encode as PNG",
                                       image.width, image.height));
  }
  // The division needs a non-zero stride, which the width check in encode_png ensures. A buffer
  // larger than needed is accepted.
  if (image.pixels.size() / stride < image.height) {
    return std::unexpected(fmt::format("Image buffer holds {} bytes; {} x {} RGBA needs {}",
                                       image.pixels.size(), image.width, image.height,
                                       stride * image.height));
  }

  unsigned threads = choose_threads(options);
  const unsigned part_count = choose_parts(options, threads, filtered_size, image.height);
  // More threads than bands would have nothing to do. Both counts are at least 1, so
  // compressors[0] exists for the bounds and the fallback below.
  threads = std::min(threads, part_count);

  std::vector<Compressor> compressors;
  for (unsigned t = 0; t < threads; ++t) {
    compressors.emplace_back(libdeflate_alloc_compressor(kFastestLevel));
    if (!compressors.back()) return std::unexpected("Out of memory for the PNG compressor");
  }

  // Fresh buffers of a screen's size, in huge pages: a first write faults once every 2 MB
  // instead of every 4 KB, and each band's thread takes the pages of its own rows.
  const auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(filtered_size);
  prefer_huge_pages(filtered.get(), filtered_size);
  const std::vector<std::uint8_t> zero_row(stride, 0);
  std::vector<Part> parts(part_count);
  for (unsigned k = 0; k < part_count; ++k) {
    Part& part = parts[k];
    // Neighbouring bands round their shared boundary alike, so no row is lost or doubled: 10 rows
    // in 3 bands give 0-3, 3-6 and 6-10, ends excluded.
    part.first_row = static_cast<std::uint32_t>(std::uint64_t{image.height} * k / part_count);
    part.end_row = static_cast<std::uint32_t>(std::uint64_t{image.height} * (k + 1) / part_count);
    part.filtered = std::span(filtered.get() + part.first_row * filtered_stride,
                              (part.end_row - part.first_row) * filtered_stride);
    // All compressors have the same level, so the first one's bound holds for whichever takes the
    // band.
    part.capacity = libdeflate_deflate_compress_bound(compressors[0].get(), part.filtered.size());
    part.compressed = std::make_unique_for_overwrite<std::uint8_t[]>(part.capacity);
    prefer_huge_pages(part.compressed.get(), part.capacity);
  }

  run_parts(image, zero_row, compressors, parts);

  std::size_t compressed_size = 0;
  bool joinable = true;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    compressed_size += parts[k].size + 8;
    joinable = joinable && parts[k].size != 0 && (k + 1 == parts.size() || parts[k].end);
  }

  std::vector<std::uint8_t> png;
  // Signature, IHDR, IDAT framing, zlib header and checksum, and IEND take 8 + 25 + 12 + 6 + 12 =
  // 63 bytes, so 128 leaves room to spare.
  png.reserve(compressed_size + 128);
  populate_pages(png.data(), png.capacity());
  png.insert(png.end(), kSignature.begin(), kSignature.end());
  std::array<std::uint8_t, 13> header{};
  put_u32(header.data(), image.width);
  put_u32(header.data() + 4, image.height);
  header[8] = 8;  // bit depth
  header[9] = 6;  // colour type: RGBA; compression, filter method and interlace stay 0
  append_chunk(png, "IHDR", header);

  const std::size_t idat_at = png.size();
  // The length is unknown until the data is written, so four zero bytes hold its place.
  png.insert(png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
  const std::size_t zlib_at = png.size();
  if (joinable) {
    png.insert(png.end(), kZlibHeader.begin(), kZlibHeader.end());
    std::uint32_t adler = 1;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const std::span stream(parts[k].compressed.get(), parts[k].size);
      if (k + 1 < parts.size()) {
        // A decoder stops at the deflate block marked final, so only the last band may keep that
        // mark.
        append_as_non_final(png, stream, *parts[k].end);
      } else {
        png.insert(png.end(), stream.begin(), stream.end());
      }
      adler = k == 0 ? parts[k].adler
                     : adler32_combine(adler, parts[k].adler, parts[k].filtered.size());
    }
    append_u32(png, adler);
  } else {
    // Not expected to happen; one stream over all the rows is always correct.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressors[0].get(), filtered_size);
    png.resize(zlib_at + bound);
    const std::size_t size = libdeflate_zlib_compress(compressors[0].get(), filtered.get(),
                                                      filtered_size, png.data() + zlib_at, bound);
    if (size == 0) return std::unexpected("PNG compression failed");
    png.resize(zlib_at + size);
  }

  const std::size_t zlib_size = png.size() - zlib_at;
  if (zlib_size <= kMaxChunkLength) {
    put_u32(png.data() + idat_at, static_cast<std::uint32_t>(zlib_size));
    // The CRC starts at the four type bytes before the zlib data, hence both + 4.
    append_u32(png, libdeflate_crc32(0, png.data() + idat_at + 4, zlib_size + 4));
  } else {
    // Too long for one chunk: the stream is copied out, the provisional IDAT cut off, and the data
    // written again in pieces. Decoders join consecutive IDAT chunks, so a cut may fall anywhere
    // in the stream.
    const std::vector<std::uint8_t> zlib(png.begin() + static_cast<std::ptrdiff_t>(zlib_at),
                                         png.end());
    png.resize(idat_at);
    for (std::size_t at = 0; at < zlib.size(); at += kMaxChunkLength) {
      append_chunk(png, "IDAT",
                   std::span(zlib).subspan(at, std::min(kMaxChunkLength, zlib.size() - at)));
    }
  }
  append_chunk(png, "IEND", {});
  return png;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image,
                                                                 const PngEncodeOptions& options) {
  if (image.width < 1 || image.height < 1 || image.width > kMaxDimension ||
      image.height > kMaxDimension) {
    return std::unexpected(fmt::format(
        "Invalid image size ({} x {}) to encode as PNG: width and height must be >= 1 and <= {}",
        image.width, image.height, kMaxDimension));
  }
  try {
    return encode(image, options);
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        fmt::format("Out of memory encoding a {} x {} PNG", image.width, image.height));
  }
}

}  // namespace pictavo
