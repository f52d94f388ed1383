// Capture through the Screenshot portal without a portal: cutting monitors out of a picture
// of the whole desktop, taking the answered file, and sharing one picture between monitors.
#include "platform/linux/screenshot_portal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace pictavo {
namespace {

namespace fs = std::filesystem;

// Monitor m's own pixel (i, j): distinct per monitor and position.
std::array<std::uint8_t, 4> own_pixel(std::size_t m, std::uint32_t i, std::uint32_t j) {
  // Monitor 1's pixel (2, 0) is {102, 0, 1, 255}. The values stay distinct because the layouts
  // here are only a few pixels wide and high.
  return {static_cast<std::uint8_t>(m * 100 + i), static_cast<std::uint8_t>(j),
          static_cast<std::uint8_t>(m), 255};
}

// The picture cut_monitor has to give back for monitor m: its physical size, rows packed without
// padding, alpha 255 throughout.
RgbaImage monitor_image(std::size_t m, const MonitorInfo& monitor) {
  RgbaImage image{monitor.width, monitor.height,
                  PixelBytes(std::size_t{monitor.width} * monitor.height * 4)};
  for (std::uint32_t j = 0; j < monitor.height; ++j) {
    for (std::uint32_t i = 0; i < monitor.width; ++i) {
      auto pixel = own_pixel(m, i, j);
      std::copy(pixel.begin(), pixel.end(), image.pixels.begin() + (j * monitor.width + i) * 4);
    }
  }
  return image;
}

// The desktop as a compositor draws it for the portal: the layout's logical bounding box at
// `scale`, each monitor's pixels enlarged to that scale, the rest transparent grey.
RgbaImage desktop_picture(const std::vector<MonitorInfo>& layout, std::uint32_t scale,
                          std::uint32_t width, std::uint32_t height) {
  // The filler 77 shows up in the comparison if a cut strays outside its monitor.
  RgbaImage picture{width, height, PixelBytes(std::size_t{width} * height * 4, 77)};
  // The picture's top left corner is the smallest logical position in the layout, not (0, 0). In
  // the stacked case below left becomes 10 and top 5, so monitor A lands at the picture's origin.
  std::int32_t left = INT32_MAX, top = INT32_MAX;
  for (const auto& monitor : layout) {
    const auto s = static_cast<std::int32_t>(monitor.scale_factor);
    left = std::min(left, monitor.x / s);
    top = std::min(top, monitor.y / s);
  }
  for (std::size_t m = 0; m < layout.size(); ++m) {
    const MonitorInfo& monitor = layout[m];
    const auto s = static_cast<std::uint32_t>(monitor.scale_factor);
    // Picture pixels per monitor pixel along each side. At picture scale 2, a monitor of scale 1
    // gets blocks of 2 and one of scale 2 gets blocks of 1. The division is whole, so `scale` must
    // be a multiple of each monitor's own scale.
    const std::uint32_t block = scale / s;
    const auto x0 = static_cast<std::uint32_t>(monitor.x / static_cast<std::int32_t>(s) - left);
    const auto y0 = static_cast<std::uint32_t>(monitor.y / static_cast<std::int32_t>(s) - top);
    for (std::uint32_t y = 0; y < monitor.height * block; ++y) {
      for (std::uint32_t x = 0; x < monitor.width * block; ++x) {
        // In the mixed-scale case B sits at physical x 8 with scale 2, which is logical x 4. Its
        // pixels therefore start at picture column 4 * 2 = 8 and fill columns 8 to 11 of the 12.
        const std::uint32_t px = x0 * scale + x;
        const std::uint32_t py = y0 * scale + y;
        // Lets a caller ask for a picture smaller than its layout: what falls outside is left out
        // instead of being written past the buffer or into the next row.
        if (px >= width || py >= height) continue;
        // Dividing by the block size maps the picture back to the monitor, so each monitor pixel
        // fills a block-by-block square.
        auto pixel = own_pixel(m, x / block, y / block);
        pixel[3] = 200;  // the portal's alpha is not trusted to be opaque
        std::copy(pixel.begin(), pixel.end(), picture.pixels.begin() + (py * width + px) * 4);
      }
    }
  }
  return picture;
}

TEST(CutMonitor, EachMonitorComesBackAtItsPhysicalSize) {
  // The width and height are those of the whole desktop at the given scale. In the mixed case A
  // covers 4x2 logical pixels and B 2x2 beside it, so 6x2 logical pixels become a 12x4 picture.
  const struct {
    const char* name;
    std::vector<MonitorInfo> layout;
    std::uint32_t scale, width, height;
  } cases[] = {
      {"side by side at scale 1",
       {{"A", 0, 0, 4, 2, 1.0, true}, {"B", 4, 0, 3, 1, 1.0, false}},
       1,
       7,
       2},
      // A's pixels are enlarged two times in the picture; B's are its own.
      {"one at scale 2", {{"A", 0, 0, 4, 2, 1.0, true}, {"B", 8, 0, 4, 4, 2.0, false}}, 2, 12, 4},
      {"stacked, away from the origin",
       {{"A", 10, 5, 3, 2, 1.0, false}, {"B", 10, 7, 2, 2, 1.0, true}},
       1,
       3,
       4},
  };
  for (const auto& c : cases) {
    const RgbaImage picture = desktop_picture(c.layout, c.scale, c.width, c.height);
    for (std::size_t m = 0; m < c.layout.size(); ++m) {
      // The scale is not passed on: cut_monitor has to work it out from the picture's size and the
      // layout.
      auto part = cut_monitor(picture, c.layout, c.layout[m]);
      ASSERT_TRUE(part) << c.name << ": " << part.error();
      const RgbaImage expected = monitor_image(m, c.layout[m]);
      EXPECT_EQ(part->width, expected.width) << c.name << ", monitor " << m;
      EXPECT_EQ(part->height, expected.height) << c.name << ", monitor " << m;
      // The picture holds alpha 200 and the expected image 255, so equality also demands that the
      // cut makes every pixel opaque.
      EXPECT_EQ(part->pixels, expected.pixels) << c.name << ", monitor " << m;
    }
  }
}

TEST(CutMonitor, APictureThatDoesNotCoverTheMonitorIsAnError) {
  const std::vector<MonitorInfo> layout{{"A", 0, 0, 4, 2, 1.0, true},
                                        {"B", 4, 0, 3, 1, 1.0, false}};
  // One row short of A's two.
  const RgbaImage short_picture = desktop_picture(layout, 1, 7, 1);
  auto part = cut_monitor(short_picture, layout, layout[0]);
  ASSERT_FALSE(part);
  EXPECT_EQ(
      part.error(),
      "Screenshot portal: monitor A (4x2 at 0,0) lies outside the 7x1 picture of the desktop");
  EXPECT_TRUE(cut_monitor(short_picture, layout, layout[1])) << "B fits in the first row";
  // An empty picture and an empty layout have to end in an error too, since neither gives a scale
  // to work with.
  EXPECT_FALSE(cut_monitor(RgbaImage{}, layout, layout[0]));
  EXPECT_FALSE(cut_monitor(short_picture, {}, layout[0]));
}

class AnsweredFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a string literal, because mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/pv-answer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& contents) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(dir_ / name, std::ios::binary) << contents;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(AnsweredFile, ARegularFileIsReadAndRemoved) {
  const fs::path file = write("out.png", "picture");
  auto taken = take_answered_file(file, 100);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, "picture");
  // symlink_status looks at the name itself, so a link left in the file's place would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

TEST_F(AnsweredFile, AnythingElseIsRefusedAndLeftAlone) {
  const fs::path target = write("target.png", "someone else's");
  fs::create_symlink(target, dir_ / "link.png");
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test; the
  // refusal has to come without waiting for a writer.
  ASSERT_EQ(mkfifo((dir_ / "fifo.png").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.png");
  write("big.png", "12345");
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"link.png", "it is a symbolic link"},        {"fifo.png", "it is not a regular file"},
      {"folder.png", "it is not a regular file"},   {"big.png", "it holds 5 bytes, more than 4"},
      {"missing.png", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / c.name;
    // The limit of 4 is one byte below what big.png holds, while every other entry fails before
    // its size matters.
    auto taken = take_answered_file(path, 4);
    ASSERT_FALSE(taken) << c.name;
    EXPECT_EQ(taken.error(), "cannot take " + path.string() + ": " + c.why);
  }
  // The link and its target are both listed: refusing a link must remove neither of them.
  // symlink_status checks the link and not what it points to.
  for (const char* kept : {"link.png", "fifo.png", "folder.png", "big.png", "target.png"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / kept))) << kept;
  }
}

TEST(DesktopShots, MonitorsOfOneCaptureShareAPictureAndTheNextCaptureTakesANewOne) {
  const std::vector<MonitorInfo> layout{{"A", 0, 0, 4, 2, 1.0, true},
                                        {"B", 4, 0, 3, 1, 1.0, false}};
  // Atomic because the picture is taken on whichever capture thread asks for it.
  std::atomic<int> taken = 0;
  DesktopShots shots(
      [&]() -> std::expected<DesktopShot, std::string> {
        ++taken;
        return DesktopShot{desktop_picture(layout, 1, 7, 2), layout};
      },
      std::chrono::hours(1));
  // Both monitors' futures are collected before the next round starts. The hour given above cannot
  // pass during the test, so the second round's new picture is not owed to time running out.
  for (int capture = 1; capture <= 2; ++capture) {
    // One thread per monitor, as a capture runs them.
    std::vector<std::future<std::expected<std::optional<RgbaImage>, std::string>>> parts;
    for (const MonitorInfo& monitor : layout) {
      // `monitor` refers to an element of `layout`, which outlives the futures, so capturing it by
      // reference holds after the loop moves on.
      parts.push_back(std::async(std::launch::async, [&] { return shots.capture(monitor); }));
    }
    for (std::size_t m = 0; m < layout.size(); ++m) {
      auto part = parts[m].get();
      ASSERT_TRUE(part) << part.error();
      ASSERT_TRUE(*part);
      EXPECT_EQ((*part)->pixels, monitor_image(m, layout[m]).pixels);
    }
    // Two threads ask in each round, yet the count goes up by one: 1 after the first round and 2
    // after the second.
    EXPECT_EQ(taken, capture);
  }
  // Moved since the picture's listing: as good as gone.
  MonitorInfo moved = layout[1];
  // B is listed at x 4, so no listed monitor matches any more. The answer is an empty optional and
  // not an error, which lets a caller tell a vanished monitor from a failed capture.
  moved.x = 5;
  auto gone = shots.capture(moved);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(*gone);
}

TEST(DesktopShots, AFailedPictureFailsTheCapture) {
  DesktopShots shots([]() -> std::expected<DesktopShot, std::string> {
    // The text has to reach the caller of capture unchanged.
    return std::unexpected(std::string("Screenshot portal: the screenshot was cancelled"));
  });
  auto part = shots.capture({"A", 0, 0, 4, 2, 1.0, true});
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error(), "Screenshot portal: the screenshot was cancelled");
}

}  // namespace
}  // namespace pictavo
