// The parsers behind Wayland capture: sway's output listing and grim's PPM answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/wayland_screen_capture.h"

namespace pictavo {
namespace {

// Feeds literal text to `parse_sway_outputs` and `parse_ppm` and checks the value or error that
// comes back, so neither a compositor nor grim has to run. Each success test asserts the result
// before it dereferences it. The error tests walk a table of bad inputs and print the failing one.
TEST(SwayOutputs, ActiveOutputsInPhysicalPixelsWithTheFocusedOneAsPrimary) {
  const std::string json = R"([
    {"name": "HEADLESS-1", "active": true, "focused": false, "scale": 1.0,
     "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}},
    {"name": "OFF-1", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}},
    {"name": "HEADLESS-2", "active": true, "focused": true, "scale": 2.0,
     "rect": {"x": 1920, "y": 0, "width": 640, "height": 360}}
  ])";
  auto monitors = parse_sway_outputs(json);
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  const MonitorInfo& first = (*monitors)[0];
  EXPECT_EQ(first.name, "HEADLESS-1");
  EXPECT_EQ(first.width, 1920u);
  EXPECT_FALSE(first.is_primary);
  const MonitorInfo& second = (*monitors)[1];
  EXPECT_EQ(second.name, "HEADLESS-2");
  // The rect is in sway's logical units, so the scale of 2 turns x 1920 into 3840 and 640 by 360
  // into 1280 by 720.
  EXPECT_EQ(second.x, 3840);
  EXPECT_EQ(second.width, 1280u);
  EXPECT_EQ(second.height, 720u);
  EXPECT_DOUBLE_EQ(second.scale_factor, 2.0);
  EXPECT_TRUE(second.is_primary);
}

TEST(SwayOutputs, MalformedAnswersAreErrors) {
  for (const char* json : {"", "{}", "[{\"active\": true}]", "[{\"active\": true, \"name\": 1}]"}) {
    EXPECT_FALSE(parse_sway_outputs(json)) << json;
  }
}

TEST(Ppm, SamplesBecomeOpaqueRgba) {
  // The explicit length of 6 keeps the zero sample. Built from the bare literal, the string would
  // stop there after four bytes.
  const std::string ppm =
      std::string("P6\n# grim\n2 1\n255\n") + std::string("\x10\x20\x30\xff\x00\x7f", 6);
  auto image = parse_ppm(ppm);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_THAT(image->pixels, ::testing::ElementsAre(0x10, 0x20, 0x30, 255, 0xff, 0x00, 0x7f, 255));
}

TEST(Ppm, BadHeadersAndShortDataAreErrors) {
  const struct {
    std::string data;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"P3\n1 1\n255\n000", "text PPM"},
      {"P6\n0 1\n255\n", "no width"},
      {"P6\nx 1\n255\n...", "not a number"},
      {"P6\n1 1\n65535\n......", "16 bits"},
      {"P6\n2 2\n255\n" + std::string(11, '\0'), "one byte short"},
      {"P6\n99999 99999\n255\n", "huge and empty"},
  };
  // A 2 by 2 image needs 12 sample bytes, so 11 must fail. The 99999 square header promises about
  // 30 billion bytes and brings none.
  for (const auto& c : cases) EXPECT_FALSE(parse_ppm(c.data)) << c.why;
}

}  // namespace
}  // namespace pictavo
