// The rules both window services share, seen through the fake one, and the primary monitor
// the Linux window service takes from the capture service.
#include "platform/window_registry.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/fake/fake_platform.h"

namespace pictavo {
namespace {

// A size needs at least one pixel each way: a zero width and a negative height are refused with
// the size in the message, and 1x1 is accepted.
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
  // The test never sets a width, so 800 is what the window had from its creation; a refused resize
  // must not store the new numbers.
  EXPECT_EQ(windows.windows_.at("pin-1").attributes.width, 800);  // left as it was
  EXPECT_TRUE(windows.resize("pin-1", 1, 1));
  // The size is valid here, so the unknown label is the only reason left to fail.
  EXPECT_EQ(windows.resize("gone", 1, 1).error(), "window not found: gone");
}

TEST(WindowRulesTest, EveryServiceNamesAnUnknownLabelAndRefusesATakenOne) {
  FakeMainLoop loop;
  FakeWindows windows(loop);
  WindowAttributes pin;
  pin.label = "pin-1";
  pin.page = "pin.html";
  ASSERT_TRUE(windows.create(pin));
  WindowAttributes again = pin;
  // A different page under the same label reveals whether the refused create overwrote the first
  // window.
  again.page = "other.html";
  auto created = windows.create(again);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "a window labelled pin-1 already exists");
  EXPECT_EQ(windows.windows_.at("pin-1").attributes.page, "pin.html");  // left as it was

  using Operation = std::function<std::expected<void, std::string>(const std::string&)>;
  struct Case {
    const char* name;
    Operation operation;
  };
  // Wrapping each call in the same signature lets one loop check them all for the same error text.
  // The lambdas hold windows by reference, which outlives the loop.
  for (const Case& c : {
           Case{"show", [&](const std::string& label) { return windows.show(label); }},
           Case{"focus", [&](const std::string& label) { return windows.focus(label); }},
           Case{"destroy", [&](const std::string& label) { return windows.destroy(label); }},
           Case{"reload", [&](const std::string& label) { return windows.reload(label); }},
           Case{"set_physical_rect",
                [&](const std::string& label) {
                  // The rectangle has an area, so the missing label alone explains the error.
                  return windows.set_physical_rect(label, {0, 0, 10, 10});
                }},
           Case{"move_physical",
                [&](const std::string& label) { return windows.move_physical(label, 1, 1); }},
           Case{"start_drag", [&](const std::string& label) { return windows.start_drag(label); }},
       }) {
    auto done = c.operation("gone");
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), "window not found: gone") << c.name;
  }
  EXPECT_EQ(windows.is_visible("gone").error(), "window not found: gone");
  EXPECT_FALSE(windows.outer_rect("gone"));
  windows.evaluate("gone", "1");  // nothing to run it in, and no error
  // None of the calls on "gone" may create an entry for it or remove the existing window.
  EXPECT_EQ(windows.labels(), std::vector<std::string>{"pin-1"});
}

// The result has two layers: the outer one carries a listing error, the inner one is empty when
// there are no monitors, which counts as success.
TEST(PrimaryMonitorTest, MarkedOneElseTheFirstElseNone) {
  MonitorInfo left{.name = "left", .width = 1920, .height = 1080};
  MonitorInfo right{.name = "right", .x = 1920, .width = 2560, .height = 1440};
  MonitorInfo right_primary = right;
  right_primary.is_primary = true;
  struct Case {
    std::vector<MonitorInfo> monitors;
    std::optional<std::string> expected;
  };
  // The marked monitor comes second in the first case, so picking "right" proves that the mark
  // beats list order; without a mark the first, "left", is taken.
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
    // The check above does not stop the test on a mismatch, so both sides are tested before they
    // are dereferenced.
    if (*primary && c.expected) {
      EXPECT_EQ((*primary)->name, *c.expected);
    }
  }
  // A failed listing must come through as its own error and not pass for a machine without
  // monitors.
  FakeScreen broken;
  broken.list_error = "no display";
  EXPECT_EQ(broken.primary_monitor().error(), "no display");
}

}  // namespace
}  // namespace pictavo
