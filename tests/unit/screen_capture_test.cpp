/*
 * Checks how a screen becomes frames: one per monitor, with window rectangles in window mode, then
 * the choice of a fullscreen frame and the session that stores frames under overlay labels. The
 * fixture puts two monitors of different width and colour into the fake screen, so swapped frames
 * would show. The geometry tests need no screen and build their frames by hand. The session tests
 * run start_session on a second thread while the test thread drains the loop, and then read the
 * stored state through its locks.
 */
#include "capture/screen_capture.h"

#include <gmock/gmock.h>

#include "capture/session.h"
#include "core_fixture.h"
#include "lib/app_windows.h"
#include "overlay/overlay_windows.h"

namespace pictavo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

class ScreenCaptureTest : public CoreTest {
 protected:
  // One test also calls this by hand between cases: assigning the whole list drops any capture
  // error and restores monitors that a case removed.
  void SetUp() override {
    // Two monitors side by side; the right one is primary and at scale 1.
    screen().monitors = {
        {{"LEFT", 0, 0, 40, 30, 1.0, false}, {255, 0, 0, 255}, {}},
        {{"RIGHT", 40, 0, 60, 30, 1.0, true}, {0, 0, 255, 255}, {}},
    };
  }
};

TEST_F(ScreenCaptureTest, EveryMonitorGivesAFrameInOrder) {
  auto frames = capture_monitors(screen(), CaptureMode::Area);
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 2u);
  const Frame& right = (*frames)[1];
  // The frame keeps its place on the desktop: the right monitor starts where the 40-pixel-wide
  // left one ends.
  EXPECT_EQ(right.x, 40);
  EXPECT_EQ(right.width, 60u);
  EXPECT_TRUE(right.is_primary);
  EXPECT_FALSE((*frames)[0].is_primary);
  EXPECT_EQ(right.pixels.width, 60u);
  EXPECT_EQ(right.pixels.pixels.size(), 60u * 30u * 4u);
  // The first pixel is the right monitor's opaque blue in RGBA order; red here would mean the left
  // monitor's image.
  EXPECT_THAT(std::vector(right.pixels.pixels.begin(), right.pixels.pixels.begin() + 4),
              ElementsAre(0, 0, 255, 255));
  EXPECT_TRUE(right.windows.empty());
}

TEST_F(ScreenCaptureTest, FailuresFailTheWholeCapture) {
  // Each case damages a healthy screen in one way and expects one error for the whole capture,
  // with no partial list. When both monitors fail, the error of the first in the list is the one
  // reported.
  struct Case {
    const char* name;
    std::function<void(FakeScreen&)> arrange;
    const char* error;
  };
  const Case cases[] = {
      {"second monitor fails", [](FakeScreen& s) { s.monitors[1].capture_error = "BadMatch"; },
       "BadMatch"},
      {"lowest index wins",
       [](FakeScreen& s) {
         s.monitors[0].capture_error = "first";
         s.monitors[1].capture_error = "second";
       },
       "first"},
      {"listing fails", [](FakeScreen& s) { s.list_error = "no RandR"; }, "no RandR"},
      {"no monitor", [](FakeScreen& s) { s.monitors.clear(); }, "No monitors found"},
      {"unplugged mid-capture", [](FakeScreen& s) { s.listings_before_unplug = 1; },
       "Monitor disappeared during capture"},
  };
  for (const auto& c : cases) {
    // SetUp renews only the monitors, so the other fields that a case may change are reset by hand
    // below.
    SetUp();
    screen().list_error.reset();
    screen().listings = 0;
    screen().listings_before_unplug.reset();
    c.arrange(screen());
    auto frames = capture_monitors(screen(), CaptureMode::Area);
    ASSERT_FALSE(frames) << c.name;
    EXPECT_EQ(frames.error(), c.error) << c.name;
  }
}

TEST_F(ScreenCaptureTest, WindowModeClipsWindowsToEachMonitor) {
  screen().windows = {
      {"Editor", "code", 30, 5, 30, 20},  // straddles both monitors
      {"Tiny", "x", 0, 0, 19, 19},        // too small
      {"Away", "x", 500, 500, 100, 100},  // on no monitor
  };
  auto frames = capture_monitors(screen(), CaptureMode::Window);
  ASSERT_TRUE(frames);
  // 10 page pixels of the editor are on the left monitor: too narrow there.
  EXPECT_TRUE((*frames)[0].windows.empty());
  // The editor spans x 30 to 60. The right monitor begins at 40, which leaves 20 × 20 pixels, just
  // enough to be kept.
  ASSERT_EQ((*frames)[1].windows.size(), 1u);
  const WindowRect& editor = (*frames)[1].windows[0];
  EXPECT_EQ(editor.title, "Editor");
  EXPECT_EQ(editor.app_name, "code");
  // Positions are relative to the monitor: the visible part starts at desktop x 40, less the
  // monitor's own 40.
  EXPECT_DOUBLE_EQ(editor.x, 0);
  EXPECT_DOUBLE_EQ(editor.w, 20);
  EXPECT_DOUBLE_EQ(editor.h, 20);

  // Area captures carry no windows; a failed listing leaves window captures without any.
  EXPECT_TRUE((*capture_monitors(screen(), CaptureMode::Area))[1].windows.empty());
  // The window list is an extra, so an error in it does not fail the capture.
  screen().windows_error = "no window manager";
  auto without = capture_monitors(screen(), CaptureMode::Window);
  ASSERT_TRUE(without);
  EXPECT_TRUE((*without)[1].windows.empty());
}

TEST(WindowRectsTest, ScaleClipAndMinimumSize) {
  Frame frame;
  frame.x = 100;
  frame.y = 50;
  frame.width = 400;
  frame.height = 300;
  // Window records are in desktop pixels, rectangles in page pixels: subtract the frame's origin,
  // divide by the scale, then clip. For "a", (110 - 100) / 2 = 5 and 100 / 2 = 50.
  frame.scale_factor = 2.0;  // 200 × 150 page pixels
  struct Case {
    WindowRecord window;
    std::optional<WindowRect> expected;
  };
  // The minimum applies after scaling and clipping, without rounding up. "d" runs from -50 to 50
  // and from -25 to 75, so 50 × 75 remains. "e" starts at (175, 125) and is cut at 200 × 150,
  // which leaves 25 × 25.
  const Case cases[] = {
      {{"a", "A", 110, 60, 100, 100}, WindowRect{"a", "A", 5, 5, 50, 50}},
      {{"b", "B", 100, 50, 40, 40}, WindowRect{"b", "B", 0, 0, 20, 20}},  // exactly 20 × 20
      {{"c", "C", 100, 50, 39, 400}, std::nullopt},                       // 19.5 wide
      {{"d", "D", 0, 0, 200, 200}, WindowRect{"d", "D", 0, 0, 50, 75}},   // clipped at top left
      {{"e", "E", 450, 300, 500, 500}, WindowRect{"e", "E", 175, 125, 25, 25}},  // bottom right
      {{"f", "F", 600, 50, 100, 100}, std::nullopt},  // wholly right of it
  };
  for (const auto& c : cases) {
    auto rects = window_rects_for(frame, {c.window});
    if (!c.expected) {
      EXPECT_TRUE(rects.empty()) << c.window.title;
      continue;
    }
    ASSERT_EQ(rects.size(), 1u) << c.window.title;
    EXPECT_EQ(rects[0].title, c.expected->title);
    EXPECT_EQ(rects[0].app_name, c.expected->app_name);
    EXPECT_DOUBLE_EQ(rects[0].x, c.expected->x) << c.window.title;
    EXPECT_DOUBLE_EQ(rects[0].y, c.expected->y) << c.window.title;
    EXPECT_DOUBLE_EQ(rects[0].w, c.expected->w) << c.window.title;
    EXPECT_DOUBLE_EQ(rects[0].h, c.expected->h) << c.window.title;
  }
}

TEST(FullscreenPickTest, PointerThenPrimaryThenFirst) {
  std::vector<Frame> frames(2);
  frames[0].width = frames[1].width = 100;
  frames[0].height = frames[1].height = 100;
  // The frames touch at x = 100, and that column belongs to the right one.
  frames[1].x = 100;
  frames[1].is_primary = true;
  struct Case {
    std::optional<Point> pointer;
    std::size_t picked;
  };
  // Edges are half-open: 99.5 is still in the left frame, 100 is in the right. (-1, 0) and (50,
  // 100) lie in neither and fall to the primary. Only the (99.5, 99.5) case shows the pointer
  // overruling the primary.
  for (auto [pointer, picked] :
       {Case{Point{150, 10}, 1}, Case{Point{99.5, 99.5}, 0}, Case{Point{100, 0}, 1},
        Case{Point{-1, 0}, 1}, Case{Point{50, 100}, 1}, Case{std::nullopt, 1}}) {
    EXPECT_EQ(pick_fullscreen_frame(frames, pointer), picked);
  }
  frames[1].is_primary = false;
  EXPECT_EQ(pick_fullscreen_frame(frames, std::nullopt), 0u);
  // Without frames there is no index to give, not even 0.
  EXPECT_EQ(pick_fullscreen_frame({}, Point{0, 0}), std::nullopt);
}

TEST_F(ScreenCaptureTest, AreaSessionStoresLabelledFramesAndMode) {
  for (auto [mode, text] :
       {std::pair{CaptureMode::Area, "area"}, std::pair{CaptureMode::Window, "window"}}) {
    app().capture.busy = false;
    // The session runs on another thread because this one has to drain the loop; waiting in get()
    // straight away would leave the loop unserved.
    auto result = std::async(std::launch::async, [&] { return start_session(app(), mode); });
    loop().drain_until(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    result.get();  // overlay windows come later; the frames are stored before them
    auto frames = app().capture.frames.lock();
    // The lock itself can fail, so it is checked before use. The first dereference below gives the
    // guard, the second the frames.
    ASSERT_TRUE(frames);
    std::vector<std::string> labels;
    for (auto& entry : **frames) labels.push_back(entry.first);
    EXPECT_THAT(labels, ElementsAre("overlay-0", "overlay-1"));
    EXPECT_EQ(**app().capture.mode.lock(), text);
  }
}

TEST_F(ScreenCaptureTest, OverlayFramesAreSharedUntilTheReset) {
  std::vector<std::expected<void, std::string>> outcomes;
  // The failing round comes first, so the second also shows that sharing works again after a
  // failure.
  for (bool sharing_fails : {true, false}) {
    reset_session(app());
    frame_sharing().error =
        sharing_fails ? std::optional<std::string>("no space left") : std::nullopt;
    auto result =
        std::async(std::launch::async, [&] { return start_session(app(), CaptureMode::Area); });
    loop().drain_until(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    outcomes.push_back(result.get());
    // Holds in both rounds: frames are stored whether or not sharing them worked.
    EXPECT_EQ((*app().capture.frames.lock())->size(), 2u);
    if (!sharing_fails) {
      auto& shared = frame_sharing().published;
      ASSERT_EQ(shared.size(), 2u);
      // The shared bytes must equal the stored frame's, because a page may get its image either
      // way.
      EXPECT_EQ(shared.at("overlay-0").pixels,
                (**app().capture.frames.lock()).at("overlay-0").pixels.pixels);
      EXPECT_EQ(shared.at("overlay-1").width, 60u);
    }
    close_overlays(app());
  }
  // A failed share only costs speed: the pages fall back to the image scheme.
  EXPECT_EQ(outcomes[0], outcomes[1]);
  // Closing the overlays is not the point checked here; after the reset, no published frame may
  // remain.
  reset_session(app());
  EXPECT_TRUE(frame_sharing().published.empty());
}

}  // namespace
}  // namespace pictavo::testing
