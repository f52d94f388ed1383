/*
 * Drives the overlay windows through their whole life against fake windows, screens and a loop
 * whose clock the tests move by hand. Frames go into the shared capture state first, because
 * create_overlays looks up each label there and builds a window from what it finds. After that a
 * window is shown by its frame's pixels, by its page's overlay_ready command or by the ready
 * timer. Timed behaviour shows up only when a test advances or drains the loop.
 */
#include "overlay/overlay_windows.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "core_fixture.h"
#include "lib/logging.h"

namespace pictavo::testing {
namespace {

using ::testing::HasSubstr;

class OverlayWindowsTest : public CoreTest {
 protected:
  // Replaces a frame already stored under the label. Pixels are left unset, so the overlay stays
  // hidden until its page reports ready or the timer runs; tests that want a backdrop fill them in
  // afterwards.
  void store_frame(const std::string& label, PhysicalRect monitor, bool primary) {
    Frame frame;
    frame.x = monitor.x;
    frame.y = monitor.y;
    frame.width = static_cast<std::uint32_t>(monitor.width);
    frame.height = static_cast<std::uint32_t>(monitor.height);
    frame.is_primary = primary;
    (*app().capture.frames.lock())->insert_or_assign(label, std::move(frame));
  }

  // The session hands create_overlays to the main thread, which this test plays.
  std::expected<void, std::string> create(const std::vector<std::string>& labels) {
    return create_overlays(app(), labels);
  }

  // The label must belong to a window that still exists, since at() throws otherwise. The
  // reference is no longer usable once that window is destroyed.
  const FakeWindow& window(const std::string& label) { return windows().windows_.at(label); }
};

TEST_F(OverlayWindowsTest, EachOverlayIsBuiltHiddenOnItsMonitor) {
  store_frame("overlay-0", {0, 0, 2560, 1440}, true);
  store_frame("overlay-1", {2560, 200, 1920, 1080}, false);
  // overlay-9 has no stored frame. It is skipped without failing the call, so the other two are
  // still built.
  ASSERT_TRUE(create({"overlay-0", "overlay-1", "overlay-9"}));

  EXPECT_EQ(windows().labels(), (std::vector<std::string>{"overlay-0", "overlay-1"}));
  const FakeWindow& second = window("overlay-1");
  ASSERT_TRUE(second.rect);
  EXPECT_EQ(second.rect->x, 2560);
  EXPECT_EQ(second.rect->y, 200);
  EXPECT_EQ(second.rect->width, 1920);
  EXPECT_EQ(second.rect->height, 1080);
  const WindowAttributes& a = second.attributes;
  EXPECT_FALSE(second.visible);
  EXPECT_TRUE(a.overlay && a.always_on_top && a.all_workspaces);
  EXPECT_FALSE(a.decorations || a.taskbar || a.shadow || a.resizable);
  EXPECT_EQ(a.title, "Pictavo");
  EXPECT_EQ(a.page, "index.html");
}

TEST_F(OverlayWindowsTest, SparesGoOnceUnusedForAWhileAfterTheStartOrTheLastPhase) {
  using namespace std::chrono_literals;
  // Turns each wanted rectangle into text such as "0,0 800x600", read afresh from the fake on
  // every call.
  auto wanted = [this] {
    std::vector<std::string> rects;
    for (const PhysicalRect& r : windows().spares_wanted) {
      rects.push_back(fmt::format("{},{} {}x{}", r.x, r.y, r.width, r.height));
    }
    return rects;
  };
  const std::vector<std::string> monitor{"0,0 800x600"};
  screen().monitors = {{{"M", 0, 0, 800, 600, 1.0, true}, {0, 0, 0, 255}, {}}};
  prepare_overlays(app());
  EXPECT_EQ(wanted(), monitor);
  loop().advance(kSpareKeep - 1s);
  EXPECT_EQ(wanted(), monitor);

  // A phase that is still under way when the first keep ends keeps them; its end counts again.
  store_frame("overlay-0", {0, 0, 800, 600}, true);
  ASSERT_TRUE(create({"overlay-0"}));
  loop().drain();
  // The clock already stood one second short of the first keep, so this passes that deadline with
  // overlay-0 still open.
  loop().advance(kSpareKeep);
  EXPECT_EQ(wanted(), monitor);
  // Closing starts a full new keep: one second short of it the spare is still wanted, and the last
  // second drops it.
  close_overlays(app());
  loop().advance(kSpareKeep - 1s);
  EXPECT_EQ(wanted(), monitor);
  loop().advance(1s);
  EXPECT_TRUE(wanted().empty());

  // A phase whose windows go some other way than close_overlays lets them go all the same.
  ASSERT_TRUE(create({"overlay-0"}));
  loop().drain();
  loop().advance(kSpareKeep);
  // Destroying the window directly skips close_overlays, so nothing restarts the keep from there.
  // One more keep must still be enough to drop the spares.
  ASSERT_TRUE(windows().destroy("overlay-0"));
  loop().advance(kSpareKeep);
  EXPECT_TRUE(wanted().empty());

  // The next phase wants them again.
  ASSERT_TRUE(create({"overlay-0"}));
  loop().drain();
  EXPECT_EQ(wanted(), monitor);
}

TEST_F(OverlayWindowsTest, ABuildFailureEndsTheStartWithTheServicesText) {
  store_frame("overlay-0", {0, 0, 800, 600}, true);
  windows().fail_next_create = "no display";
  auto created = create({"overlay-0"});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "no display");
  // Poisoning comes last because create then stops at the frame lock, and its error is the lock's
  // text, not the window service's.
  poison(app().capture.frames);
  EXPECT_EQ(create({"overlay-0"}).error(), "Frame lock poisoned");
}

TEST_F(OverlayWindowsTest, ReadyShowsAndFocusesOnlyWhenAsked) {
  store_frame("overlay-0", {0, 0, 800, 600}, true);
  store_frame("overlay-1", {800, 0, 800, 600}, false);
  ASSERT_TRUE(create({"overlay-0", "overlay-1"}));
  EXPECT_TRUE(call("overlay-1", "overlay_ready", R"({"focus":false})").ok);
  EXPECT_TRUE(window("overlay-1").visible);
  EXPECT_EQ(window("overlay-1").focus_count, 0);
  EXPECT_TRUE(call("overlay-0", "overlay_ready", R"({"focus":true})").ok);
  EXPECT_EQ(window("overlay-0").focus_count, 1);

  // A failed show must fail the command and skip the focus, so the count stays at the 1 left by
  // the earlier call.
  windows().fail_show = "cannot map";
  auto failed = call("overlay-0", "overlay_ready", R"({"focus":true})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(window("overlay-0").focus_count, 1);
}

TEST_F(OverlayWindowsTest, AnOverlayNeverReadyIsShownAfterTheTimeout) {
  TempFolder logs;
  ASSERT_TRUE(logging::init(logs.path(), false));
  store_frame("overlay-0", {0, 0, 800, 600}, true);
  store_frame("overlay-1", {800, 0, 800, 600}, false);
  ASSERT_TRUE(create({"overlay-0", "overlay-1"}));
  ASSERT_TRUE(call("overlay-0", "overlay_ready", R"({"focus":true})").ok);

  loop().drain();
  // The result counts the timers that fell due: none a millisecond early, then one, although two
  // overlays were created.
  EXPECT_EQ(loop().advance(kOverlayReadyTimeout - std::chrono::milliseconds(1)), 0);
  EXPECT_FALSE(window("overlay-1").visible) << "shown before the timeout";
  EXPECT_EQ(loop().advance(std::chrono::milliseconds(1)), 1);
  EXPECT_TRUE(loop().drain_until([&] { return window("overlay-1").visible; }, 5000));
  // Logging is shut down before the file is read, so that the lines looked for below have been
  // written out.
  logging::shutdown();
  // The timeout gives focus as well, even though overlay-1 is not the primary one and its page
  // never asked.
  EXPECT_EQ(window("overlay-1").focus_count, 1);
  EXPECT_EQ(window("overlay-0").focus_count, 1);  // shown by its page, left alone
  std::ifstream file(logs.path() / logging::kLogFileName);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("[pictavo_lib::overlay][WARN] overlay-1 not ready after 1.5s, "
                                    "showing anyway"));
  EXPECT_THAT(text.str(), ::testing::Not(HasSubstr("overlay-0 not ready")));
  EXPECT_THAT(text.str(), HasSubstr("overlay overlay-1: monitor=(800,0 800x600) window=(800, 0) "
                                    "800x600"));
}

TEST_F(OverlayWindowsTest, FramesGoUpAtOnceAndTheirPagesTakeOverWhenReady) {
  store_frame("overlay-0", {0, 0, 4, 2}, false);
  store_frame("overlay-1", {4, 0, 4, 2}, true);
  store_frame("overlay-2", {8, 0, 4, 2}, false);
  // Each frame is 4 by 2 pixels at 4 bytes a pixel, hence 32 bytes. overlay-2 is left out on
  // purpose.
  for (const char* label : {"overlay-0", "overlay-1"}) {
    (*app().capture.frames.lock())->at(label).pixels = {4, 2, PixelBytes(32, 90)};
  }
  ASSERT_TRUE(create({"overlay-0", "overlay-1", "overlay-2"}));

  // Up with their frames before any page has drawn, the primary one with the keyboard; the
  // frame without pixels waits for its page.
  EXPECT_TRUE(window("overlay-0").visible && window("overlay-1").visible);
  EXPECT_EQ(window("overlay-1").backdrop, (std::pair<std::uint32_t, std::uint32_t>{4, 2}));
  EXPECT_EQ(window("overlay-0").focus_count, 0);
  EXPECT_EQ(window("overlay-1").focus_count, 1);
  EXPECT_FALSE(window("overlay-2").visible);
  EXPECT_FALSE(window("overlay-2").backdrop);

  EXPECT_TRUE(call("overlay-1", "overlay_ready", R"({"focus":true})").ok);
  EXPECT_FALSE(window("overlay-1").backdrop) << "the page draws the window once it is ready";
  // Readiness counts per window: overlay-1's page drops its own backdrop, while overlay-0 keeps
  // its frame until its own page reports.
  EXPECT_TRUE(window("overlay-0").backdrop);
  // The ready timer leaves windows up on their frames alone.
  EXPECT_EQ(loop().advance(kOverlayReadyTimeout), 1);
  EXPECT_TRUE(loop().drain_until([&] { return window("overlay-2").visible; }, 5000));
  EXPECT_TRUE(window("overlay-0").backdrop);
}

TEST_F(OverlayWindowsTest, AFrameTheWindowCannotShowWaitsForItsPage) {
  store_frame("overlay-0", {0, 0, 4, 2}, true);
  (*app().capture.frames.lock())->at("overlay-0").pixels = {4, 2, PixelBytes(32, 90)};
  // A backdrop failure is not a build failure: create still succeeds, and the window stays hidden
  // and unfocused until overlay_ready shows it.
  windows().fail_backdrop = "no display server picture";
  ASSERT_TRUE(create({"overlay-0"}));
  EXPECT_FALSE(window("overlay-0").visible);
  EXPECT_EQ(window("overlay-0").focus_count, 0);
  EXPECT_TRUE(call("overlay-0", "overlay_ready", R"({"focus":true})").ok);
  EXPECT_TRUE(window("overlay-0").visible);
}

TEST_F(OverlayWindowsTest, CancelWhileHiddenMeansTheyNeverAppear) {
  store_frame("overlay-0", {0, 0, 800, 600}, true);
  ASSERT_TRUE(create({"overlay-0"}));
  EXPECT_TRUE(call("overlay-0", "cancel_capture").ok);
  EXPECT_TRUE(windows().labels().empty());
  // The ready timer still runs later and finds nothing to show.
  EXPECT_EQ(loop().advance(kOverlayReadyTimeout), 1);
  // Draining runs whatever the timer queued, so a window brought back late would be seen by the
  // last check.
  loop().drain();
  EXPECT_TRUE(windows().labels().empty());
}

}  // namespace
}  // namespace pictavo::testing
