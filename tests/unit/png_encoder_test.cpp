/*
 * Encodes images of many shapes and checks the result in two independent ways: by walking the PNG
 * chunks and inflating their data here, and by decoding with libpng and comparing pixels.
 * make_image builds the inputs from a function of x and y, and expect_round_trip runs both checks
 * on one image. The row filter is also tested alone, on pairs of rows built so that one predictor
 * clearly fits. Random data comes from fixed seeds, so a failing case can be repeated.
 */
#include "output/png_encoder.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "output/png_filter.h"

namespace pictavo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Calls pixel once for each position, row by row from the left. Callers with state, such as the
// noise generator, depend on that order to give the same image each time.
RgbaImage make_image(
    std::uint32_t width, std::uint32_t height,
    const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& pixel) {
  // Widening to size_t first keeps the product from wrapping in 32 bits.
  RgbaImage image{width, height, PixelBytes(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto p = pixel(x, y);
      // Four bytes a pixel with no padding between rows: in an image 7 wide, pixel (2, 1) starts
      // at (1 * 7 + 2) * 4 = 36.
      std::copy(p.begin(), p.end(), image.pixels.begin() + (std::ptrdiff_t{y} * width + x) * 4);
    }
  }
  return image;
}

RgbaImage noise_image(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  return make_image(width, height, [&](std::uint32_t, std::uint32_t) {
    // Values in a braced list are evaluated from left to right, so the channels take successive
    // random numbers in a fixed order.
    return std::array<std::uint8_t, 4>{
        static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
        static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
  });
}

// A window with a title bar, lines of "text" and a translucent overlay, as screenshots have.
RgbaImage screen_like(std::uint32_t width, std::uint32_t height) {
  return make_image(width, height, [=](std::uint32_t x, std::uint32_t y) {
    if (y < 24) return std::array<std::uint8_t, 4>{40, 44, 52, 255};
    // Text lines repeat every 18 rows, 12 with glyphs and 6 blank, and columns 150 to 199 of each
    // 200 stay empty. At y = 24 the band is 8 % 6 = 2, so it has text; x = 1 gives 79 % 11 = 2 and
    // is dark, x = 0 gives 72 % 11 = 6 and is not.
    const bool glyph = (y / 3) % 6 < 4 && ((x * 7 + y * 3) % 11 < 4) && x % 200 < 150;
    // Just the lower right quarter is translucent, so alpha changes both within rows and between
    // them.
    const std::uint8_t alpha = x > width / 2 && y > height / 2 ? 128 : 255;
    if (glyph) return std::array<std::uint8_t, 4>{20, 20, 20, alpha};
    return std::array<std::uint8_t, 4>{250, 250, static_cast<std::uint8_t>(240 + x % 8), alpha};
  });
}

// Pixels are packed RGBA rows, laid out as in RgbaImage, so the two buffers compare byte by byte.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;
};

// libpng's decoder, independent of the encoder under test.
std::optional<Decoded> decode_with_libpng(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which computes the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means rows without padding, and no background is needed because the output
  // keeps its alpha.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// PNG stores its integers with the high byte first: 00 00 01 2C is 300. The caller makes sure that
// four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Checks the chunk layout and CRCs, the header fields, and that the IDAT data is one zlib
// stream whose Adler-32 holds and which inflates to one filter byte plus one row per row.
void expect_well_formed(const Bytes& png, const RgbaImage& image) {
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GE(png.size(), 8u);
  ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
  std::vector<std::string> types;
  Bytes zlib;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 + length a
  // step. The two size checks come before the reads they cover, and a failed one leaves the
  // function.
  for (std::size_t at = 8; at < png.size();) {
    ASSERT_LE(at + 12, png.size());
    const std::uint32_t length = be32(&png[at]);
    ASSERT_LE(at + 12 + length, png.size());
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                           png.begin() + static_cast<std::ptrdiff_t>(at) + 8);
    // The CRC covers the type and the data but not the length field, so it starts at at + 4 and
    // runs for length + 4 bytes.
    EXPECT_EQ(be32(&png[at + 8 + length]), libdeflate_crc32(0, &png[at + 4], length + 4)) << type;
    if (type == "IHDR") {
      ASSERT_EQ(length, 13u);
      EXPECT_EQ(be32(&png[at + 8]), image.width);
      EXPECT_EQ(be32(&png[at + 12]), image.height);
      // Eight bits per channel, colour type 6 (RGB with alpha), then the standard compression and
      // filter methods and no interlacing.
      EXPECT_EQ(Bytes(&png[at + 16], &png[at + 21]), (Bytes{8, 6, 0, 0, 0}));
    }
    if (type == "IDAT") zlib.insert(zlib.end(), &png[at + 8], &png[at + 8 + length]);
    types.push_back(type);
    at += 12 + length;
  }
  // Exactly one IDAT is expected, also when the rows were encoded in several parts.
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  const std::size_t row = std::size_t{image.width} * 4 + 1;
  Bytes raw(row * image.height);
  std::size_t produced = 0;
  const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  // raw has the exact size expected: a longer stream fails for lack of room, and a shorter one
  // shows in produced. The zlib variant also verifies the Adler-32.
  ASSERT_EQ(libdeflate_zlib_decompress(d.get(), zlib.data(), zlib.size(), raw.data(), raw.size(),
                                       &produced),
            LIBDEFLATE_SUCCESS);
  ASSERT_EQ(produced, raw.size());
  // Rows start with their filter type, and PNG defines types 0 to 4.
  for (std::size_t y = 0; y < image.height; ++y) EXPECT_LE(raw[y * row], 4) << "row " << y;
}

void expect_round_trip(const RgbaImage& image, const PngEncodeOptions& options) {
  const auto png = encode_png(image, options);
  ASSERT_TRUE(png) << png.error();
  // A fatal failure in there returns from that function alone, so the libpng check below still
  // runs.
  expect_well_formed(*png, image);
  const auto decoded = decode_with_libpng(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, image.width);
  EXPECT_EQ(decoded->height, image.height);
  EXPECT_TRUE(std::ranges::equal(decoded->pixels, image.pixels));
}

struct ImageCase {
  std::string name;
  RgbaImage image;
};

std::vector<ImageCase> images() {
  return {
      {"one pixel", make_image(1, 1,
                               [](auto, auto) {
                                 return std::array<std::uint8_t, 4>{1, 2, 3, 4};
                               })},
      {"one column",
       make_image(
           1, 40,
           [](auto, auto y) {
             return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(y * 6), 0, 255, 128};
           })},
      {"odd width", noise_image(7, 5, 1)},
      {"noise", noise_image(257, 129, 2)},
      {"gradient", make_image(300, 200,
                              [](auto x, auto y) {
                                return std::array<std::uint8_t, 4>{
                                    static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                    static_cast<std::uint8_t>(x + y), 255};
                              })},
      {"flat", make_image(64, 64,
                          [](auto, auto) {
                            // Fully transparent, yet the colour 9 must come back: the encoder may
                            // not clear hidden pixels.
                            return std::array<std::uint8_t, 4>{9, 9, 9, 0};
                          })},
      {"screen", screen_like(640, 480)},
  };
}

TEST(PngEncoder, DecodesToTheSamePixelsHoweverTheRowsAreSplit) {
  for (const auto& [name, image] : images()) {
    // The one-pixel image has a single row, so 2, 3 and 5 parts ask for more parts than there are
    // rows.
    for (const unsigned parts : {1u, 2u, 3u, 5u}) {
      for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(name + ", " + std::to_string(parts) + " parts, " + std::to_string(threads) +
                     " threads");
        expect_round_trip(image, {.parts = parts, .threads = threads});
      }
    }
  }
}

TEST(PngEncoder, ScreenshotFixtureRoundTripsWithDefaultOptions) {
  // Found from this source file's own path, two levels up and into fixtures, not from a folder
  // given at run time.
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" /
                    "web_1920x1080.png";
  png_image fixture{};
  fixture.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&fixture, path.c_str())) << path;
  fixture.format = PNG_FORMAT_RGBA;
  RgbaImage image{fixture.width, fixture.height, PixelBytes(PNG_IMAGE_SIZE(fixture))};
  ASSERT_TRUE(png_image_finish_read(&fixture, nullptr, image.pixels.data(), 0, nullptr));
  expect_round_trip(image, {});
}

TEST(PngEncoder, RefusesImagesItCannotEncode) {
  EXPECT_EQ(encode_png(RgbaImage{0, 5, {}}).error(),
            "Invalid image size (0 x 5) to encode as PNG: width and height must be >= 1 and <= "
            "2147483647");
  // 3 x 2 x 4 is 24, so this buffer is one byte short.
  EXPECT_EQ(encode_png(RgbaImage{3, 2, PixelBytes(23)}).error(),
            "Image buffer holds 23 bytes; 3 x 2 RGBA needs 24");
}

// value gives the byte for a pixel, channel and row, where y = 0 is the row above and y = 1 the
// row to filter. expected is the PNG filter type: 1 Sub, 2 Up, 4 Paeth.
struct FilterCase {
  std::string name;
  std::function<std::uint8_t(std::size_t x, std::size_t channel, std::size_t y)> value;
  std::uint8_t expected;
};

TEST(PngFilter, PicksTheFilterThatFitsTheRow) {
  // Dark and light pixels in turn, a little noisy: nothing like its left neighbour.
  std::mt19937 random(9);
  Bytes rough(160);
  for (std::size_t i = 0; i < rough.size(); ++i) {
    // Even pixels lie in 220 to 227 and odd ones in 30 to 37, so the left neighbour is off by
    // about 190. None of these values wraps.
    rough[i] = static_cast<std::uint8_t>((i / 4 % 2 ? 30 : 220) + random() % 8);
  }
  const std::vector<FilterCase> cases = {
      // A horizontal ramp under the rough row: the left neighbour predicts it.
      {"ramp",
       [&](std::size_t x, std::size_t c, std::size_t y) -> std::uint8_t {
         return y == 0 ? rough[x * 4 + c] : static_cast<std::uint8_t>(c == 3 ? 255 : x * 3);
       },
       1},
      // The rough row again, brightened by one: the row above predicts it.
      {"brightened",
       [&](std::size_t x, std::size_t c, std::size_t y) -> std::uint8_t {
         // The largest value is 227 + 1, so nothing wraps and Up leaves a 1 in every byte.
         return static_cast<std::uint8_t>(rough[x * 4 + c] + y);
       },
       2},
      // The rough row repeated.
      {"repeated",
       [&](std::size_t x, std::size_t c, std::size_t) -> std::uint8_t { return rough[x * 4 + c]; },
       2},
      // A plane 2x + 3y: left + above - above-left predicts it exactly.
      {"plane",
       [](std::size_t x, std::size_t c, std::size_t y) -> std::uint8_t {
         // For x = 5, y = 1, c = 0 the value is 13, with 11 to the left, 10 above and 8
         // above-left: 11 + 10 - 8 = 13. Paeth then subtracts the neighbour nearest to that, 11,
         // leaving 2 as Sub would. It gains on the first pixel, where it falls back on the row
         // above while Sub has nothing to subtract.
         return static_cast<std::uint8_t>(c == 3 ? 255 : 2 * x + 3 * y + 10 * c);
       },
       4},
  };
  for (const auto& [name, value, expected] : cases) {
    Bytes prev(160);
    Bytes row(160);
    for (std::size_t i = 0; i < row.size(); ++i) {
      prev[i] = value(i / 4, i % 4, 0);
      row[i] = value(i / 4, i % 4, 1);
    }
    // One byte more than the row, for the filter type in front.
    Bytes out(row.size() + 1);
    filter_png_row(row, prev, out.data());
    EXPECT_EQ(out[0], expected) << name;
  }
}

}  // namespace
}  // namespace pictavo
