// Other programs' windows from a layout tree recorded from sway and trimmed: a split inside
// a workspace, floating views, a hidden workspace and tab, the scratchpad, an output at
// scale 2 and a title with bytes that are not UTF-8.
#include "platform/linux/sway_windows.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pictavo {
namespace {

constexpr long kOwnPid = 4242;

std::string recorded_tree() {
  const auto path =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "sway_tree.json";
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Expected {
  std::string title;
  std::string app_name;
  std::int32_t x, y;
  std::uint32_t width, height;
};

TEST(SwayWindows, VisibleViewsFrontToBackWithTitleBarsInPhysicalPixels) {
  auto windows = parse_sway_tree(recorded_tree(), kOwnPid);
  ASSERT_TRUE(windows) << windows.error();
  const std::vector<Expected> expected{
      // floating, the last drawn first; one without a title bar
      {"Above", "win.py", 300, 225, 400, 300},
      {"Below", "win.py", 100, 100, 400, 325},
      // tiled inside a split; the program's own view beside it is left out
      {"Tiled one", "foot", 0, 0, 960, 1080},
      // the shown tab of an XWayland program, on the output at scale 2
      {"R\xEF\xBF\xBDsum\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD", "XTerm", 3840, 50, 1280, 670},
  };
  ASSERT_EQ(windows->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const WindowRecord& got = (*windows)[i];
    const Expected& want = expected[i];
    EXPECT_EQ(got.title, want.title) << i;
    EXPECT_EQ(got.app_name, want.app_name) << i;
    EXPECT_EQ((std::array{got.x, got.y}), (std::array{want.x, want.y})) << want.title;
    EXPECT_EQ((std::array{got.width, got.height}), (std::array{want.width, want.height}))
        << want.title;
  }
}

TEST(SwayWindows, AnswersWithoutATreeAreErrors) {
  for (const char* json : {"", "[]", "{}", R"({"nodes": 3})", "{\"nodes\": ["}) {
    auto windows = parse_sway_tree(json, kOwnPid);
    ASSERT_FALSE(windows) << json;
    EXPECT_EQ(windows.error(), "swaymsg answered no layout tree");
  }
}

}  // namespace
}  // namespace pictavo
