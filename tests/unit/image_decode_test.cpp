/*
 * Checks that PNG and JPEG data come out as 8-bit RGBA, with the format sniffed from the bytes,
 * named by the caller or taken from a file's extension. The inputs are built in memory: unusual
 * PNG layouts directly through libspng, ordinary images through the project's encoders, and
 * oversized ones by rewriting the header of a small image. Tables of cases then compare size and
 * pixels, or the start of the error text. The last test goes through files on disk.
 */
#include "output/image_decode.h"

#include <gmock/gmock.h>
#include <libdeflate.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "output/jpeg_encoder.h"
#include "output/png_encoder.h"
#include "temp_folder.h"

namespace pictavo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Pixels = std::vector<std::uint8_t>;

// The encoders return byte vectors while the decoder is given strings. Copying by iterators keeps
// NUL bytes.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Samples in the PNG's own layout (16-bit ones in host order), written by libspng.
std::string png_with(std::uint8_t color_type, std::uint8_t bit_depth, std::uint32_t width,
                     const Pixels& samples, std::optional<spng_plte> palette = {},
                     std::optional<spng_trns> transparency = {}) {
  spng_ctx* png = spng_ctx_new(SPNG_CTX_ENCODER);
  // With no file or stream set as the target, libspng needs this option to collect its output in
  // memory.
  spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1);
  // Zeroed first, so the compression, filter and interlace fields hold 0, which means the standard
  // methods and no interlacing.
  spng_ihdr header{};
  header.width = width;
  header.height = 1;
  header.bit_depth = bit_depth;
  header.color_type = color_type;
  spng_set_ihdr(png, &header);
  // Palette and transparency belong before the image data in a PNG, so both are set before
  // encoding starts.
  if (palette) spng_set_plte(png, &*palette);
  if (transparency) spng_set_trns(png, &*transparency);
  EXPECT_EQ(
      spng_encode_image(png, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
      0);
  std::size_t size = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(png, &size, &error);
  std::string bytes(static_cast<const char*>(buffer), size);
  // spng_get_png_buffer hands its buffer to the caller, so it is freed here, after the copy, and
  // separately from the context.
  std::free(buffer);
  spng_ctx_free(png);
  return bytes;
}

// Entry 0 is red with alpha 128. Entry 1 is blue and has no alpha of its own, which PNG defines as
// opaque. The samples {1, 0} therefore decode to blue at 255, then red at 128.
std::string two_colour_palette_png() {
  spng_plte palette{};
  palette.n_entries = 2;
  palette.entries[0] = {255, 0, 0, 0};
  palette.entries[1] = {0, 0, 255, 0};
  spng_trns transparency{};
  transparency.n_type3_entries = 1;
  transparency.type3_alpha[0] = 128;
  return png_with(SPNG_COLOR_TYPE_INDEXED, 8, 2, {1, 0}, palette, transparency);
}

// One RGBA pixel of four 16-bit samples, copied bytewise to keep host order. Scaling to 8 bits
// divides by 257: 0xFFFF gives 255 and 0x8080, which is 32896, gives 128.
std::string sixteen_bit_png() {
  const std::uint16_t samples[] = {0xFFFF, 0x0000, 0x8080, 0xFFFF};
  Pixels bytes(sizeof samples);
  std::memcpy(bytes.data(), samples, sizeof samples);
  return png_with(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 1, bytes);
}

// The alpha of 7 is there to be lost: JPEG has no alpha channel, so the decoded image must show
// 255 instead.
std::string small_jpeg() {
  RgbaImage image{16, 8, {}};
  for (std::size_t i = 0; i < 16 * 8; ++i)
    image.pixels.insert(image.pixels.end(), {200, 100, 50, 7});
  return text_of(*encode_jpeg(image, 95));
}

// The JPEG above with its frame header claiming `width` x `height`.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  std::string bytes = small_jpeg();
  // FF C0 opens the baseline frame header. Two length bytes and one precision byte follow, which
  // puts the height at offset 5 and the width at offset 7, high byte first: 60000 is written as EA
  // 60.
  const std::size_t frame = bytes.find("\xff\xc0");
  bytes[frame + 5] = static_cast<char>(height >> 8);
  bytes[frame + 6] = static_cast<char>(height & 0xff);
  bytes[frame + 7] = static_cast<char>(width >> 8);
  bytes[frame + 8] = static_cast<char>(width & 0xff);
  return bytes;
}

// A valid 1 x 1 PNG whose header claims `width` x `height`, with a matching checksum.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string bytes = text_of(*encode_png(RgbaImage{1, 1, {1, 2, 3, 4}}));
  const std::size_t type = bytes.find("IHDR");
  // The 13 data bytes start right after the four-letter type, width first, then height, both with
  // the high byte first. A width of 70000 becomes 00 01 11 70.
  for (int i = 0; i < 4; ++i) {
    bytes[type + 4 + i] = static_cast<char>(width >> (24 - 8 * i));
    bytes[type + 8 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  // The checksum covers the type and the 13 data bytes, 17 in all, and is stored straight after
  // them. Left stale, it could get the image refused for its checksum instead of its claimed size.
  const std::uint32_t crc = libdeflate_crc32(0, bytes.data() + type, 4 + 13);
  for (int i = 0; i < 4; ++i) bytes[type + 17 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return bytes;
}

struct Decoded {
  const char* name;
  std::string bytes;
  std::uint32_t width;
  std::uint32_t height;
  Pixels pixels;
};

// Missing alpha becomes 255 and a grey sample is repeated for red, green and blue. The project's
// own PNG has a fully transparent pixel with colour 1, 2, 3, which must survive: colours are not
// multiplied by alpha.
TEST(ImageDecode, RecognisesTheFormatAndGivesEightBitRgba) {
  const Decoded cases[] = {
      {"PNG RGBA",
       png_with(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 2, {10, 20, 30, 40, 50, 60, 70, 80}),
       2,
       1,
       {10, 20, 30, 40, 50, 60, 70, 80}},
      {"PNG RGB",
       png_with(SPNG_COLOR_TYPE_TRUECOLOR, 8, 2, {10, 20, 30, 40, 50, 60}),
       2,
       1,
       {10, 20, 30, 255, 40, 50, 60, 255}},
      {"PNG palette with transparency",
       two_colour_palette_png(),
       2,
       1,
       {0, 0, 255, 255, 255, 0, 0, 128}},
      {"PNG grey",
       png_with(SPNG_COLOR_TYPE_GRAYSCALE, 8, 2, {0, 200}),
       2,
       1,
       {0, 0, 0, 255, 200, 200, 200, 255}},
      {"PNG 16-bit", sixteen_bit_png(), 1, 1, {255, 0, 128, 255}},
      {"our own PNG",
       text_of(*encode_png(RgbaImage{1, 2, {1, 2, 3, 0, 4, 5, 6, 7}})),
       1,
       2,
       {1, 2, 3, 0, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    auto image = decode_image(c.bytes);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, c.width) << c.name;
    EXPECT_EQ(image->height, c.height) << c.name;
    EXPECT_THAT(image->pixels, ::testing::ElementsAreArray(c.pixels)) << c.name;
  }
}

TEST(ImageDecode, JpegComesOutOpaque) {
  auto image = decode_image(small_jpeg());
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 16u);
  ASSERT_EQ(image->height, 8u);
  ASSERT_EQ(image->pixels.size(), 16u * 8u * 4u);
  // JPEG is lossy, so colours may be off by 3, but alpha must be exactly 255.
  for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
    EXPECT_NEAR(image->pixels[i], 200, 3);
    EXPECT_NEAR(image->pixels[i + 1], 100, 3);
    EXPECT_NEAR(image->pixels[i + 2], 50, 3);
    EXPECT_EQ(image->pixels[i + 3], 255);
  }
}

TEST(ImageDecode, RefusesWhatItCannotDecode) {
  const std::string png = text_of(*encode_png(RgbaImage{4, 4, PixelBytes(64, 9)}));
  const std::string jpeg = small_jpeg();
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ImageFormat> as;  // sniffed when absent
    const char* says;
  };
  // The PNG cut removes the 12-byte end chunk and 8 bytes before it; the last JPEG cut removes
  // just the two-byte end marker. A side of 70000 is an ordinary decoding failure, whereas 60000 x
  // 60000, which would need 14.4 GB as RGBA, gets a message of its own.
  const Case cases[] = {
      {"empty", "", {}, "Unsupported image data"},
      {"garbage", "GIF89a, or anything else", {}, "Unsupported image data"},
      {"truncated PNG", png.substr(0, png.size() - 20), {}, "PNG decoding failed: "},
      {"JPEG cut in its header", jpeg.substr(0, jpeg.size() / 2), {}, "JPEG decoding failed: "},
      // Decodable as far as it goes, but would come out partly grey.
      {"JPEG without its end", jpeg.substr(0, jpeg.size() - 2), {}, "JPEG decoding failed: "},
      {"JPEG taken for PNG", jpeg, ImageFormat::Png, "PNG decoding failed: "},
      {"PNG taken for JPEG", png, ImageFormat::Jpeg, "JPEG decoding failed: "},
      {"PNG without pixels", png_claiming(0, 5), {}, "PNG decoding failed: "},
      {"PNG too wide", png_claiming(70000, 1), {}, "PNG decoding failed: "},
      {"PNG too many pixels", png_claiming(60000, 60000), {}, "PNG image too large to decode"},
      {"JPEG too many pixels", jpeg_claiming(60000, 60000), {}, "JPEG image too large to decode"},
  };
  for (const auto& c : cases) {
    auto image = c.as ? decode_image(c.bytes, *c.as) : decode_image(c.bytes);
    ASSERT_FALSE(image) << c.name;
    EXPECT_THAT(image.error(), StartsWith(c.says)) << c.name;
    // Error texts have to stay on one line, whichever decoder they come from.
    EXPECT_EQ(image.error().find('\n'), std::string::npos) << c.name;
  }
}

TEST(ImageDecode, FileFormatGoesByTheExtension) {
  struct Case {
    const char* name;
    std::optional<ImageFormat> format;  // absent: refused
  };
  // The last extension counts, in any mix of case. "a.png.txt" is refused for .txt, and ".png"
  // because std::filesystem takes a name with just a leading dot as having no extension.
  for (auto [name, format] : {Case{"a.png", ImageFormat::Png}, Case{"a.PNG", ImageFormat::Png},
                              Case{"a.jpg", ImageFormat::Jpeg}, Case{"a b.JPEG", ImageFormat::Jpeg},
                              Case{"a.Jpg", ImageFormat::Jpeg}, Case{"a", {}}, Case{"a.bmp", {}},
                              Case{"a.png.txt", {}}, Case{".png", {}}, Case{"a.", {}}}) {
    auto found = decodable_format_for_path(fs::path("/shots") / name);
    if (format) {
      EXPECT_EQ(found, *format) << name;
    } else {
      ASSERT_FALSE(found) << name;
      EXPECT_THAT(found.error(), HasSubstr(name)) << name;
    }
  }
}

TEST(ImageDecode, FilesAreReadWholeAndDecodedAsNamed) {
  TempFolder folder;
  const std::string jpeg = small_jpeg();
  // The same JPEG bytes go under three names, so any difference in outcome comes from the
  // extension. "shot.png" must fail in the PNG decoder and not be rescued by sniffing.
  for (const char* name : {"shot.JPG", "shot.png", "shot.bmp"}) {
    std::ofstream(folder.path() / name, std::ios::binary) << jpeg;
  }
  auto read = decode_image_file(folder.path() / "shot.JPG");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->width, 16u);

  EXPECT_THAT(decode_image_file(folder.path() / "shot.png").error(),
              StartsWith("PNG decoding failed: "));
  EXPECT_THAT(decode_image_file(folder.path() / "shot.bmp").error(), HasSubstr("\".bmp\""));
  EXPECT_EQ(decode_image_file(folder.path() / "gone.png").error(), "No such file or directory");
}

}  // namespace
}  // namespace pictavo::testing
