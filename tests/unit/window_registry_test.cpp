// The rules both window services share, seen through the fake one, and the primary monitor
// the Linux window service takes from the capture service.
#include "platform/window_registry.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace pictavo {
namespace {

TEST(WindowRulesTest, EveryServiceRefusesAWindowSizeWithNoArea) {
  FakeMainLoop loop;
  FakeWindows windows(loop);
  WindowAttributes pin;
  pin.label = "pin-1";
  ASSERT_TRUE(windows.create(pin));
  struct Case {
    int width;
    int height;
    const char* error;
  };
  for (const Case& c :
       {Case{0, 10, "cannot resize pin-1 to 0x10"}, Case{10, -1, "cannot resize pin-1 to 10x-1"}}) {
    auto resized = windows.resize("pin-1", c.width, c.height);
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), c.error);
  }
  EXPECT_EQ(windows.windows_.at("pin-1").attributes.width, 800);  // left as it was
  EXPECT_TRUE(windows.resize("pin-1", 1, 1));
  EXPECT_EQ(windows.resize("gone", 1, 1).error(), "window not found: gone");
}

TEST(PrimaryMonitorTest, MarkedOneElseTheFirstElseNone) {
  MonitorInfo left{.name = "left", .width = 1920, .height = 1080};
  MonitorInfo right{.name = "right", .x = 1920, .width = 2560, .height = 1440};
  MonitorInfo right_primary = right;
  right_primary.is_primary = true;
  struct Case {
    std::vector<MonitorInfo> monitors;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{{left, right_primary}, "right"}, Case{{left, right}, "left"},
                        Case{{}, std::nullopt}}) {
    FakeScreen screen;
    for (const MonitorInfo& info : c.monitors) {
      FakeScreen::Monitor monitor;
      monitor.info = info;
      screen.monitors.push_back(monitor);
    }
    auto primary = screen.primary_monitor();
    ASSERT_TRUE(primary) << primary.error();
    EXPECT_EQ(primary->has_value(), c.expected.has_value());
    if (*primary && c.expected) {
      EXPECT_EQ((*primary)->name, *c.expected);
    }
  }
  FakeScreen broken;
  broken.list_error = "no display";
  EXPECT_EQ(broken.primary_monitor().error(), "no display");
}

}  // namespace
}  // namespace pictavo
