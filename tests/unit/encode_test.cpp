/*
 * Writes images through the encoder to real files and judges the results from the bytes on disk.
 * Most tests build a flat or noise image, encode it either straight to a JPEG buffer or to a path
 * inside a TempFolder, and then look at magic bytes, JPEG marker segments, decoded pixels or the
 * folder's listing. The listings show that replacing a file or failing to write one leaves no
 * stray temporary file. Expected system errors are built from errno values through
 * std::generic_category, so they follow the C library's wording.
 */
#include "output/encode.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lib/logging.h"
#include "output/jpeg_encoder.h"
#include "output_fixtures.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Owns one fresh directory for the length of a test. Copying is disabled because two owners would
// both delete the same tree.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X characters in place with a unique suffix, so the pattern has to
    // be a mutable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "pictavo-encode-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing; an exception leaving a
    // destructor would terminate the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty vector, which then fails the format checks
// instead of throwing. The stream-buffer iterators copy raw bytes, so white space is not skipped.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists direct children by bare name. The set makes comparisons independent of the order in which
// the directory yields its entries.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

RgbaImage flat_image(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  RgbaImage image{width, height, {}};
  // Widening before the multiplication keeps the pixel count from wrapping at 32 bits. A zero
  // width or height gives an image without pixels.
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  }
  return image;
}

RgbaImage noise_image(std::uint32_t width, std::uint32_t height) {
  // The fixed seed gives the same pixels for the same size in each run, so encodings can be
  // compared. Alpha is random as well. Noise hardly compresses, which the file size limit test
  // depends on to get a large PNG.
  std::mt19937 random(3);
  RgbaImage image{width, height, PixelBytes(std::size_t{width} * height * 4)};
  for (auto& b : image.pixels) b = static_cast<std::uint8_t>(random());
  return image;
}

// The PNG signature is 8 bytes long; asking for more than that also rejects a file that stops
// right after it.
bool is_png(const Bytes& bytes) {
  return bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' &&
         bytes[3] == 'G';
}
// A JPEG starts with the FF D8 marker, and the third byte is the FF that opens the next marker.
bool is_jpeg(const Bytes& bytes) {
  return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// The marker segments of a JPEG up to the start of scan: marker code and payload.
std::vector<std::pair<std::uint8_t, Bytes>> jpeg_segments(const Bytes& jpeg) {
  std::vector<std::pair<std::uint8_t, Bytes>> segments;
  // Starts at 2 to step over the FF D8 start marker, which has no length field. The loop ends when
  // fewer than four bytes remain or the next byte is not a marker prefix.
  for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
    const std::uint8_t marker = jpeg[at + 1];
    // The big-endian length counts its own two bytes but not the marker. A length of 17 therefore
    // means a 15-byte payload starting at `at + 4`, and the next marker lies at `at + 19`.
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    segments.emplace_back(marker,
                          Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length)));
    // Entropy-coded data follows the start of scan, so the bytes after it can no longer be walked
    // as segments.
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

struct ExtensionCase {
  std::string name;
  ImageFormat format;
};

TEST(Encode, ExtensionChoosesTheFormat) {
  // Matching ignores case and looks at the last extension alone, so shot.jpg.png is PNG. A name
  // that is nothing but ".jpg" counts as having no extension, while "..jpg" does have one. Unknown
  // extensions, and one with a byte that is invalid in UTF-8, fall back to PNG.
  const std::vector<ExtensionCase> cases = {
      {"shot.jpg", ImageFormat::Jpeg},    {"shot.JPG", ImageFormat::Jpeg},
      {"shot.Jpeg", ImageFormat::Jpeg},   {"a.tar.jpeg", ImageFormat::Jpeg},
      {"..jpg", ImageFormat::Jpeg},       {".a.jpg", ImageFormat::Jpeg},
      {"shot.png", ImageFormat::Png},     {"shot.bmp", ImageFormat::Png},
      {"shot.jpg2", ImageFormat::Png},    {"shot", ImageFormat::Png},
      {".jpg", ImageFormat::Png},         {"shot.", ImageFormat::Png},
      {"shot.jpg.png", ImageFormat::Png}, {"shot.j\xFFg", ImageFormat::Png},
  };
  TempFolder temp;
  const RgbaImage image = flat_image(4, 3, {10, 20, 30, 255});
  for (const auto& [name, format] : cases) {
    // The format is checked twice: as the function's answer and as the bytes written, so the two
    // cannot drift apart.
    EXPECT_EQ(format_for_path(name), format) << name;
    const fs::path path = temp.path() / name;
    ASSERT_TRUE(encode_and_write(image, path, 90)) << name;
    const Bytes bytes = read_file(path);
    EXPECT_TRUE(format == ImageFormat::Jpeg ? is_jpeg(bytes) : is_png(bytes)) << name;
  }
  // These paths are checked by name alone. They show that the last component decides: a folder
  // called dir.jpg does not make the file inside it a JPEG.
  EXPECT_EQ(format_for_path(".."), ImageFormat::Png);
  EXPECT_EQ(format_for_path("x.jpg/.."), ImageFormat::Png);
  EXPECT_EQ(format_for_path("dir.jpg/shot"), ImageFormat::Png);
  EXPECT_EQ(format_label(ImageFormat::Jpeg), "jpg");
  EXPECT_EQ(format_label(ImageFormat::Png), "png");
}

TEST(Encode, CreatesMissingParentFoldersAndReplacesContents) {
  TempFolder temp;
  const fs::path path = temp.path() / "a" / "b" / "c" / "shot.png";
  ASSERT_TRUE(encode_and_write(flat_image(2, 2, {1, 2, 3, 4}), path, 90));
  const Bytes first = read_file(path);
  ASSERT_TRUE(encode_and_write(noise_image(50, 50), path, 90));
  const Bytes second = read_file(path);
  EXPECT_TRUE(is_png(second));
  EXPECT_NE(first, second);
  // The second write replaced the first in place, and whatever was used on the way is gone from
  // the folder.
  EXPECT_EQ(entries(path.parent_path()), std::set<std::string>{"shot.png"});
}

TEST(Encode, ReplacingKeepsPermissionsAndWritesThroughSymbolicLinks) {
  TempFolder temp;
  const fs::path real = temp.path() / "real.png";
  std::ofstream(real) << "old";
  // Mode 0640 differs from both the usual 0644 of a newly created file and the 0600 of mkstemp, so
  // permissions taken from a replacement file would show up below.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = temp.path() / "link.png";
  fs::create_symlink(real, link);

  ASSERT_TRUE(encode_and_write(flat_image(3, 3, {5, 5, 5, 5}), link, 90));
  // Renaming a new file over the link's own path would turn the link into a regular file and leave
  // real.png with its old text; this check and the next rule that out.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(is_png(read_file(real)));
  EXPECT_EQ(fs::status(real).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(temp.path()), (std::set<std::string>{"link.png", "real.png"}));
}

TEST(Encode, JpegQualityIsClampedToOneAndOneHundred) {
  const RgbaImage image = noise_image(64, 48);
  // A failed encode is reported here and yields empty bytes, so the comparisons below still run
  // instead of reading a missing value.
  const auto at = [&](std::uint8_t quality) {
    auto jpeg = encode_jpeg(image, quality);
    EXPECT_TRUE(jpeg) << int{quality};
    return jpeg.value_or(Bytes{});
  };
  EXPECT_EQ(at(0), at(1));
  EXPECT_EQ(at(255), at(100));
  EXPECT_EQ(at(101), at(100));
  // Without this, the equalities above would also hold for an encoder that ignored the quality.
  EXPECT_NE(at(1), at(100));
}

// Annex K's luminance table in zigzag order, as the DQT segment stores it.
constexpr std::array<int, 64> kLuminanceZigzag = {
    16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
    26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
    56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
    95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};

TEST(Encode, JpegIsBaselineJfifWithoutSubsamplingAndStandardTables) {
  // Neither 33 nor 17 is a multiple of 8, so the right and bottom edges end in partial blocks.
  const RgbaImage image = noise_image(33, 17);
  for (const int quality : {1, 25, 50, 90, 100}) {
    SCOPED_TRACE(quality);
    const auto jpeg = encode_jpeg(image, static_cast<std::uint8_t>(quality));
    ASSERT_TRUE(jpeg);
    const auto segments = jpeg_segments(*jpeg);
    bool jfif = false;
    bool baseline = false;
    for (const auto& [marker, payload] : segments) {
      EXPECT_NE(marker, 0xC2) << "progressive";
      // The length is passed explicitly because the zero byte after JFIF belongs to the
      // identifier; a plain C string would stop before it.
      if (marker == 0xE0)
        jfif = payload.size() >= 5 &&
               std::string(payload.begin(), payload.begin() + 5) == std::string("JFIF\0", 5);
      if (marker == 0xC0) {
        baseline = true;
        // The frame header has 6 fixed bytes and then 3 bytes per component, so three components
        // make 15.
        ASSERT_EQ(payload.size(), 15u);
        EXPECT_EQ(payload[0], 8);  // precision
        EXPECT_EQ(payload[5], 3);  // components
        // Sampling factors sit in the second byte of a component's entry, at offsets 7, 10 and 13.
        // 0x11 means 1 horizontally and 1 vertically, so chroma keeps full resolution.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(payload[7 + c * 3], 0x11) << "component " << c;
      }
      if (marker == 0xDB && payload[0] == 0) {  // 8-bit table 0: luminance
        // This is libjpeg's quality scaling in percent. Quality 50 gives 100 and leaves the table
        // as it is, 25 gives 200, 90 gives 20, and 100 gives 0.
        const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        for (std::size_t i = 0; i < 64; ++i) {
          // At quality 90 the first entry becomes (16 * 20 + 50) / 100 = 3. At 100 each entry
          // would be 0 and is raised to 1; at 1 they all exceed 255 and are cut to it, the most an
          // 8-bit table holds.
          const int expected = std::clamp((kLuminanceZigzag[i] * scale + 50) / 100, 1, 255);
          ASSERT_EQ(payload[1 + i], expected) << "entry " << i;
        }
      }
      if (marker == 0xC4 && payload[0] == 0x00) {  // DC luminance: the standard code counts
        // The 16 bytes after the table id say how many codes there are of each length from 1 to 16
        // bits. The standard table has 12 codes; one optimised for noise would be likely to
        // differ.
        const Bytes counts(payload.begin() + 1, payload.begin() + 17);
        EXPECT_EQ(counts, (Bytes{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
      }
    }
    EXPECT_TRUE(jfif);
    EXPECT_TRUE(baseline);
  }
}

TEST(Encode, JpegKeepsTheColourOfTranslucentPixels) {
  // tjhandle is a void pointer, so a unique_ptr to void with tjDestroy as deleter frees the
  // decoder even when an ASSERT leaves the test early.
  const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
  // Alpha has to be dropped, not blended: blending or premultiplying at alpha 0 would lose the
  // colour altogether.
  for (const int alpha : {0, 1, 128, 254}) {
    const auto jpeg =
        encode_jpeg(flat_image(32, 16, {200, 40, 90, static_cast<std::uint8_t>(alpha)}), 100);
    ASSERT_TRUE(jpeg);
    Bytes rgb(32 * 16 * 3);
    // A pitch of 0 means tightly packed rows, here 32 * 3 = 96 bytes, which matches the size of
    // the buffer.
    ASSERT_EQ(tjDecompress2(decoder.get(), jpeg->data(), jpeg->size(), rgb.data(), 32, 0, 16,
                            TJPF_RGB, TJFLAG_ACCURATEDCT),
              0);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      // The tolerance of 2 covers rounding in the conversion to YCbCr and back.
      ASSERT_NEAR(rgb[i], 200, 2) << "alpha " << alpha;
      ASSERT_NEAR(rgb[i + 1], 40, 2) << "alpha " << alpha;
      ASSERT_NEAR(rgb[i + 2], 90, 2) << "alpha " << alpha;
    }
  }
}

TEST(Encode, JpegRefusesSizesOutsideItsRange) {
  TempFolder temp;
  struct Case {
    std::uint32_t width, height;
  };
  for (const auto [width, height] : {Case{0, 10}, Case{10, 0}, Case{65536, 1}, Case{1, 65536}}) {
    // The buffer matches the stated size, so the dimensions are the sole reason to refuse. With a
    // zero side it is empty.
    const RgbaImage image{width, height, PixelBytes(std::size_t{width} * height * 4)};
    const std::string expected = "Invalid image size (" + std::to_string(width) + " x " +
                                 std::to_string(height) +
                                 ") to encode as JPEG: width and height must be >= 1 and <= 65535";
    // Both entry points must give the same text, and the write must be refused before the target
    // file appears.
    EXPECT_EQ(encode_jpeg(image, 90).error(), expected);
    const fs::path path = temp.path() / "big.jpg";
    EXPECT_EQ(encode_and_write(image, path, 90).error(), expected);
    EXPECT_FALSE(fs::exists(path));
  }
  // 65500 is the longest side the codec takes. A side of 65535 passes the encoder's own range
  // check and fails one step later.
  EXPECT_TRUE(encode_jpeg(RgbaImage{65500, 1, PixelBytes(65500 * 4)}, 90));
  // libjpeg's own limit is 65500: beyond it the codec's text is the error.
  EXPECT_EQ(encode_jpeg(RgbaImage{1, 65535, PixelBytes(65535 * 4)}, 90).error(),
            "Maximum supported image dimension is 65500 pixels");
}

TEST(Encode, FileErrorsCarryTheSystemTextAndLeaveNothingBehind) {
  TempFolder temp;
  const RgbaImage image = flat_image(2, 2, {1, 1, 1, 1});

  const fs::path folder = temp.path() / "taken";
  fs::create_directory(folder);
  // The target is an existing folder, so it can be neither replaced nor filled with a leftover
  // file.
  EXPECT_EQ(encode_and_write(image, folder, 90).error(), std::generic_category().message(EISDIR));
  EXPECT_TRUE(fs::is_empty(folder));

  std::ofstream(temp.path() / "file") << "x";
  EXPECT_EQ(encode_and_write(image, temp.path() / "file" / "shot.png", 90).error(),
            std::generic_category().message(ENOTDIR));

  // 300 characters exceed the 255-byte limit on a name that common file systems have, so this
  // fails on the name itself.
  EXPECT_EQ(encode_and_write(image, temp.path() / std::string(300, 'n'), 90).error(),
            std::generic_category().message(ENAMETOOLONG));
  EXPECT_EQ(entries(temp.path()), (std::set<std::string>{"file", "taken"}));
}

// A file size limit makes the write itself fail after the temporary file exists.
TEST(Encode, FailedWriteKeepsTheOldFileAndRemovesTheTemporaryOne) {
  TempFolder temp;
  const fs::path path = temp.path() / "shot.png";
  std::ofstream(path) << "old";

  // The lambda confines the limit to the encoding; kept longer, it would also apply to files
  // written by the rest of the test. The image holds 40000 bytes of noise, far too much to
  // compress below the limit.
  const auto result = [&] {
    testing::FileSizeLimit limit(1000);
    return encode_and_write(noise_image(100, 100), path, 90);
  }();

  EXPECT_EQ(result.error(), std::generic_category().message(EFBIG));
  const Bytes old = read_file(path);
  EXPECT_EQ(std::string(old.begin(), old.end()), "old");
  EXPECT_EQ(entries(temp.path()), std::set<std::string>{"shot.png"});
}

TEST(Encode, LogsTheEncodingTimeAndFormatLabel) {
  TempFolder temp;
  ASSERT_TRUE(logging::init(temp.path() / "logs", false));
  ASSERT_TRUE(encode_and_write(flat_image(8, 8, {1, 2, 3, 4}), temp.path() / "a.jpeg", 90));
  ASSERT_TRUE(encode_and_write(flat_image(8, 8, {1, 2, 3, 4}), temp.path() / "b.bmp", 90));
  // Logging is shut down before the file is read, so the checks work on a finished log.
  logging::shutdown();
  const Bytes log = read_file(temp.path() / "logs" / logging::kLogFileName);
  const std::string text(log.begin(), log.end());
  // A dot does not match a line break in this regex syntax, so the PNG line must directly follow
  // the JPEG line, with room for a prefix before its tag. The labels name the format written, not
  // the extension: .jpeg logs jpg and .bmp logs png.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\[pictavo_lib::output\]\[INFO\] encode_ms=\d+ format=jpg\n.*)"
                       R"(\[pictavo_lib::output\]\[INFO\] encode_ms=\d+ format=png\n)")))
      << text;
}

}  // namespace
}  // namespace pictavo
