/*
 * Exercises launch handling, exit requests and capture sessions on top of the fakes from the core
 * fixture. The tests call entry points such as on_second_launch, start_session and spawn_capture,
 * then read the outcome from the fake windows, the event loop and the shared capture state. The
 * session tests revolve around three things that have to agree: the busy flag, the frames map and
 * the overlay windows. Where work runs on another thread, the test thread drains the loop while it
 * waits.
 */
#include <gmock/gmock.h>

#include "capture/session.h"
#include "core_fixture.h"
#include "lib/spawn_capture.h"

namespace pictavo::testing {
namespace {

class StartupTest : public CoreTest {};

TEST_F(StartupTest, CaptureSwitchIsFoundAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool requested;
  };
  // The switch has to match in its exact case, so --Capture is no request. Its position does not
  // matter: in the last row it follows another word and still counts.
  const Case cases[] = {
      {{"pictavo"}, false},
      {{"pictavo", "--Capture"}, false},
      {{"pictavo", "--capture"}, true},
      {{"pictavo", "x", "--capture", "window"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handle_capture_args(app(), c.args), c.requested) << ::testing::PrintToString(c.args);
  }
}

TEST_F(StartupTest, SecondLaunchOpensSettingsOnceThenFocusesIt) {
  on_second_launch(app(), {{"pictavo"}, "/tmp"});
  ASSERT_TRUE(windows().exists("settings"));
  // Indexing this map inserts a blank window when the key is missing, so the assertion above has
  // to stop the test first.
  const FakeWindow& settings = windows().windows_["settings"];
  EXPECT_EQ(settings.attributes.title, "Pictavo Settings");
  EXPECT_EQ(settings.attributes.width, 620);
  EXPECT_EQ(settings.attributes.height, 680);
  EXPECT_EQ(settings.attributes.min_size, (std::pair{480, 360}));
  EXPECT_TRUE(settings.attributes.centered);
  EXPECT_EQ(settings.focus_count, 1);

  on_second_launch(app(), {{"pictavo"}, "/tmp"});
  // Still one label while the focus count goes from 1 to 2: the second launch reused the window.
  EXPECT_EQ(windows().labels().size(), 1u);
  EXPECT_EQ(windows().windows_["settings"].focus_count, 2);
}

TEST_F(StartupTest, SecondLaunchWithCaptureOpensNoWindow) {
  on_second_launch(app(), {{"pictavo", "--capture", "fullscreen"}, "/tmp"});
  EXPECT_TRUE(windows().labels().empty());
}

TEST_F(StartupTest, FailedWindowIsOnlyLogged) {
  windows().fail_next_create = "no display";
  on_second_launch(app(), {{"pictavo"}, "/tmp"});
  EXPECT_TRUE(windows().labels().empty());
}

TEST_F(StartupTest, OnlyExitsThatCarryAStatusEndTheProcess) {
  loop().set_exit_filter(allow_exit);
  open_window("settings");
  ASSERT_TRUE(windows().destroy("settings"));  // the last window asks without a status
  // The status is an optional, which keeps "no exit yet" apart from an exit with status 0.
  EXPECT_EQ(loop().exit_status(), std::nullopt);
  loop().request_exit(0);
  EXPECT_EQ(loop().exit_status(), 0);
}

TEST(RestartArgs, DropEveryCaptureRequestAndKeepTheRest) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> restarted;
  };
  // Take pictavo --capture --capture window: the first switch has no mode after it and goes alone,
  // the second takes window with it, and only pictavo is left. The --Capture row stays whole
  // because the case differs.
  const Case cases[] = {
      {{"/usr/bin/pictavo"}, {"/usr/bin/pictavo"}},
      {{"pictavo", "--capture"}, {"pictavo"}},
      {{"pictavo", "--capture", "fullscreen"}, {"pictavo"}},
      {{"pictavo", "x", "--capture", "window", "y"}, {"pictavo", "x", "y"}},
      {{"pictavo", "--capture", "area", "--capture", "window"}, {"pictavo"}},
      {{"pictavo", "--capture", "--capture", "window"}, {"pictavo"}},
      // A word that names no mode is not part of the request.
      {{"pictavo", "--capture", "bogus"}, {"pictavo", "bogus"}},
      {{"pictavo", "--Capture", "window"}, {"pictavo", "--Capture", "window"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restart_args(c.args), c.restarted) << ::testing::PrintToString(c.args);
  }
}

TEST_F(StartupTest, HookFailuresAbortTheStart) {
  auto ran =
      loop().run([] { return std::expected<void, std::string>(std::unexpected("no tray")); });
  EXPECT_EQ(ran, std::unexpected(std::string("no tray")));
}

class SessionTest : public CoreTest {
 protected:
  // Starts a session on a worker, as the task pool does, running the main loop meanwhile.
  std::expected<void, std::string> start(CaptureMode mode) {
    // The lambda holds references to mode and the fixture; they stay valid because get() below
    // waits for the worker before this function returns.
    auto result = std::async(std::launch::async, [&] { return start_session(app(), mode); });
    // A wait of zero seconds only polls the future, so the loop keeps turning. Calling get()
    // straight away would block this thread and with it any work the session hands to the main
    // loop.
    loop().drain_until(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
  }
};

TEST_F(SessionTest, RequestWhileAnOverlayIsVisibleIsIgnored) {
  app().capture.busy = true;
  open_window("overlay-0");
  (*app().capture.frames.lock())->emplace("overlay-0", Frame{});
  // A busy flag together with a visible overlay means a live session: the request reports success
  // and leaves window, frame and flag as they were.
  EXPECT_TRUE(start(CaptureMode::Area));
  EXPECT_TRUE(windows().exists("overlay-0"));
  EXPECT_EQ((*app().capture.frames.lock())->size(), 1u);
  EXPECT_TRUE(app().capture.busy.load());
}

TEST_F(SessionTest, StaleStateIsResetAndTheCaptureStartsOver) {
  app().capture.busy = true;
  // The hidden overlay is the one difference from the test above, and it makes the busy session
  // count as stale.
  open_window("overlay-0", /*visible=*/false);
  (*app().capture.frames.lock())->emplace("overlay-0", Frame{});
  auto started = start(CaptureMode::Area);
  // The new session went on to freeze the monitors, which this build cannot do.
  EXPECT_FALSE(started);
  EXPECT_FALSE(windows().exists("overlay-0"));
  EXPECT_TRUE((*app().capture.frames.lock())->empty());
}

TEST_F(SessionTest, ResetClearsBusyEvenWithPoisonedFrames) {
  app().capture.busy = true;
  poison(app().capture.frames);
  reset_session(app());
  EXPECT_FALSE(app().capture.busy.load());
}

}  // namespace
}  // namespace pictavo::testing

namespace pictavo::testing {
namespace {

TEST_F(SessionTest, CaptureWithoutMonitorsFailsWithAToastAndLeavesTheSessionIdle) {
  screen().monitors.clear();
  open_window("overlay-3", false);  // left over from an earlier session
  spawn_capture(app(), CaptureMode::Area, 0);
  // The toast is recognised by its page, which carries the percent-encoded message, because its
  // label is random.
  ASSERT_TRUE(loop().drain_until([&] {
    for (auto& [label, window] : windows().windows_) {
      if (window.attributes.page == "index.html#Capture%20failed%3A%20No%20monitors%20found") {
        return true;
      }
    }
    return false;
  }));
  // Checked as soon as the toast exists, so the session has to be cleaned up before the failure is
  // shown.
  EXPECT_FALSE(app().capture.busy.load());
  EXPECT_FALSE(windows().exists("overlay-3"));
}

}  // namespace
}  // namespace pictavo::testing
