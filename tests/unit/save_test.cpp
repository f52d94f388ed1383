/*
 * Saves small images into a throwaway folder through save_to_folder and checks the names, the
 * bytes and the error texts that result. The fixture gives each test its own root, and a fixed
 * time makes names predictable, so a second save with the same settings collides on purpose. PNG
 * results are decoded with libpng and compared pixel by pixel. The later tests make the system
 * fail during a save, through a file size limit, a child process killed by a signal and a replaced
 * fsync, and then look at what is left in the folder.
 */
#include "output/save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/system_calls.h"
#include "output_fixtures.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class SaveTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X's in place, so the pattern has to be a writable string. The two
  // levels under root_ do not exist yet: the first save has to create both.
  SaveTest() {
    std::string pattern = (fs::temp_directory_path() / "pictavo-save-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    settings_.saveFolder = (root_ / "Pictures" / "Pictavo").string();
  }
  // The error_code overload keeps a failed clean-up from throwing out of a destructor.
  ~SaveTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static std::tm at_nine_o_five() { return testing::march_seventh(); }

  // A failed save is recorded as a non-fatal failure and gives an empty path, so the caller's
  // comparison fails as well instead of reading a missing value.
  fs::path save(const RgbaImage& image) {
    auto path = save_to_folder(image, settings_, at_nine_o_five());
    EXPECT_TRUE(path) << path.error();
    return path.value_or(fs::path{});
  }

  // Hidden entries are listed too, so an empty set also proves that no temporary file stayed. The
  // folder must exist, because directory_iterator throws otherwise.
  std::set<std::string> saved_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(settings_.saveFolder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path root_;
  Settings settings_;
};

// Alpha gets the value as well, so a round trip checks all four channels. The size is widened
// before multiplying; the default 4 gives 4 * 4 * 4 = 64 bytes.
RgbaImage filled(std::uint8_t value, std::uint32_t size = 4) {
  return RgbaImage{size, size, PixelBytes(std::size_t{size} * size * 4, value)};
}

std::optional<Bytes> decode_png_file(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // The format has to be set between the two read calls, since PNG_IMAGE_SIZE derives the buffer
  // size from it.
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  return pixels;
}

TEST_F(SaveTest, CreatesTheFolderAndNumbersCollisionsFromTwo) {
  const fs::path folder = settings_.saveFolder;
  EXPECT_EQ(save(filled(1)), folder / "Pictavo 2025-03-07 at 09.05.02.png");
  EXPECT_EQ(save(filled(2)), folder / "Pictavo 2025-03-07 at 09.05.02 (2).png");
  EXPECT_EQ(save(filled(3)), folder / "Pictavo 2025-03-07 at 09.05.02 (3).png");
  // Decoding the middle file shows that the third save did not write over the second.
  EXPECT_THAT(decode_png_file(folder / "Pictavo 2025-03-07 at 09.05.02 (2).png").value(),
              ::testing::ElementsAreArray(filled(2).pixels));
}

TEST_F(SaveTest, AnythingAtTheNameTakesIt) {
  const fs::path folder = settings_.saveFolder;
  // A directory occupies the name as much as a file does. This call also creates the save folder
  // that the link below needs.
  fs::create_directories(folder / "Pictavo 2025-03-07 at 09.05.02.png");
  // A dangling link is skipped too: writing through it would put the image elsewhere.
  fs::create_symlink(root_ / "nowhere", folder / "Pictavo 2025-03-07 at 09.05.02 (2).png");
  EXPECT_EQ(save(filled(1)), folder / "Pictavo 2025-03-07 at 09.05.02 (3).png");
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

struct PatternCase {
  std::string pattern;
  std::string format;
  std::string file_name;
};

TEST_F(SaveTest, FileNameComesFromPatternAndFormat) {
  // In turn: a pattern that leaves an empty stem, separators turned into dashes, blanks trimmed at
  // both ends (the ideographic space included), and the jpg extension. The names differ, so no
  // case gets a number from an earlier one.
  const std::vector<PatternCase> cases = {
      {"{}", "png", ".png"},
      {"a/b:c", "png", "a-b-c.png"},
      {"  shot {DD}\u3000", "png", "shot 07.png"},
      {"shot", "jpg", "shot.jpg"},
  };
  for (const auto& c : cases) {
    settings_.fileNamePattern = c.pattern;
    settings_.format = c.format;
    EXPECT_EQ(save(filled(9)), fs::path(settings_.saveFolder) / c.file_name) << c.pattern;
  }
  EXPECT_EQ(saved_names(), (std::set<std::string>{".png", "a-b-c.png", "shot 07.png", "shot.jpg"}));
  std::ifstream jpeg(fs::path(settings_.saveFolder) / "shot.jpg", std::ios::binary);
  // FF D8 opens every JPEG stream, so the format changed the encoding and not just the extension.
  EXPECT_EQ(jpeg.get(), 0xFF);
  EXPECT_EQ(jpeg.get(), 0xD8);
}

TEST_F(SaveTest, RacingSavesTakeDistinctNamesAndWriteCompleteFiles) {
  constexpr int kThreads = 8;
  constexpr int kSavesEach = 3;
  std::vector<std::vector<fs::path>> paths(kThreads);
  {
    // The jthreads join when this block ends, before paths is read. Each thread appends to its own
    // element of a vector sized beforehand, so no lock is needed.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kSavesEach; ++i) {
          // Each save has its own fill value, which ties a file to its writer: thread 3, save 2
          // gives 32. The highest is 72, within 8 bits.
          auto path = save_to_folder(filled(static_cast<std::uint8_t>(t * 10 + i), 40), settings_,
                                     at_nine_o_five());
          if (path) paths[t].push_back(*path);
        }
      });
    }
  }
  std::set<fs::path> distinct;
  for (int t = 0; t < kThreads; ++t) {
    // A failed save adds no path, so the count must hold before the loop indexes by it.
    ASSERT_EQ(paths[t].size(), std::size_t{kSavesEach});
    for (int i = 0; i < kSavesEach; ++i) {
      distinct.insert(paths[t][i]);
      EXPECT_THAT(
          decode_png_file(paths[t][i]).value(),
          ::testing::ElementsAreArray(filled(static_cast<std::uint8_t>(t * 10 + i), 40).pixels))
          << paths[t][i];
    }
  }
  EXPECT_EQ(distinct.size(), std::size_t{kThreads * kSavesEach});
  EXPECT_EQ(saved_names().size(), std::size_t{kThreads * kSavesEach});
  // One save gets the plain name and the other 23 get (2) to (24), without gaps.
  EXPECT_TRUE(saved_names().contains("Pictavo 2025-03-07 at 09.05.02 (24).png"));
}

TEST_F(SaveTest, ErrorsCarryTheSystemTextAndWriteNothing) {
  std::ofstream(root_ / "file") << "x";
  // A regular file stands where a parent folder is needed, hence ENOTDIR.
  settings_.saveFolder = (root_ / "file" / "sub").string();
  EXPECT_EQ(save_to_folder(filled(1), settings_, at_nine_o_five()).error(),
            std::generic_category().message(ENOTDIR));

  // A NUL would cut the name short where the system reads it: some other file would be made.
  settings_.saveFolder = (root_ / "ok").string();
  // The explicit length 3 keeps the NUL and the b; a plain literal would end at the a.
  settings_.fileNamePattern = std::string("a\0b", 3);
  EXPECT_EQ(save_to_folder(filled(1), settings_, at_nine_o_five()).error(),
            std::generic_category().message(EINVAL));

  // The pattern still holds the NUL, yet the encoder's message is expected: a bad image is
  // reported ahead of a bad name.
  settings_.format = "jpg";
  EXPECT_EQ(save_to_folder(RgbaImage{0, 3, {}}, settings_, at_nine_o_five()).error(),
            "Invalid image size (0 x 3) to encode as JPEG: width and height must be >= 1 and <= "
            "65535");
  EXPECT_TRUE(saved_names().empty());
}

// With a file size limit the write fails part-way, as on a full disk: neither the name nor the
// temporary file stays.
TEST_F(SaveTest, FailedWriteLeavesNothingBehind) {
  // Noise hardly compresses, so the PNG of these 40,000 bytes goes far past the 1000-byte limit.
  // The fixed seed makes every run the same.
  std::mt19937 random(1);
  RgbaImage noise{100, 100, PixelBytes(100 * 100 * 4)};
  for (auto& b : noise.pixels) b = static_cast<std::uint8_t>(random());

  // The lambda confines the limit to the save; the checks run after the limit object is gone.
  const auto result = [&] {
    testing::FileSizeLimit limit(1000);
    return save_to_folder(noise, settings_, at_nine_o_five());
  }();

  EXPECT_EQ(result.error(), std::generic_category().message(EFBIG));
  EXPECT_TRUE(saved_names().empty());
}

// The file size limit's signal ends a child process in the middle of its write, as a kill
// would: no file may be left under the claimed name, only a hidden temporary one.
TEST_F(SaveTest, AWriteCutShortLeavesNoFileUnderAVisibleName) {
  std::mt19937 random(2);
  RgbaImage noise{100, 100, PixelBytes(100 * 100 * 4)};
  for (auto& b : noise.pixels) b = static_cast<std::uint8_t>(random());
  // Made by the parent, so the listing at the end works however early the child dies.
  fs::create_directories(settings_.saveFolder);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core{0, 0};
    const rlimit small{1000, 1000};
    setrlimit(RLIMIT_CORE, &no_core);
    // A child inherits ignored signals, so the default action is set explicitly. That action can
    // dump core, which the zero core limit prevents.
    std::signal(SIGXFSZ, SIG_DFL);
    setrlimit(RLIMIT_FSIZE, &small);
    (void)save_to_folder(noise, settings_, at_nine_o_five());
    // Reached only if the save returns, which the WIFSIGNALED check then reports. _exit skips
    // destructors and exit handlers, so the child does not go on as a second test run.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  for (const std::string& name : saved_names()) EXPECT_TRUE(name.starts_with(".")) << name;
}

// The file takes its name before it reaches the disk and is synced right after: a drive that
// refuses the sync fails the save, and the complete file stays where the user finds it.
TEST_F(SaveTest, ADriveThatCannotSyncTheNamedFileFailsTheSave) {
  SystemCalls calls = real_system_calls();
  // Only fsync is replaced; the other calls stay real, so the file does get written.
  calls.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  const auto result = [&] {
    ScopedSystemCalls scoped(calls);
    return save_to_folder(filled(7), settings_, at_nine_o_five());
  }();
  EXPECT_EQ(result.error(), std::generic_category().message(EIO));
  EXPECT_EQ(saved_names(), std::set<std::string>{"Pictavo 2025-03-07 at 09.05.02.png"});
  EXPECT_THAT(decode_png_file(fs::path(settings_.saveFolder) / "Pictavo 2025-03-07 at 09.05.02.png")
                  .value(),
              ::testing::ElementsAreArray(filled(7).pixels));
}

TEST_F(SaveTest, TakesTheLocalTimeItself) {
  // This overload reads the clock, so only the shape of the name can be checked. The folder is
  // fresh, so no number is expected.
  const auto path = save_to_folder(filled(1), settings_);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(std::regex_match(path->filename().string(),
                               std::regex(R"(Pictavo \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.png)")))
      << *path;
}

}  // namespace
}  // namespace pictavo
