// The process behind a page can die (a crash, the OOM killer, a kill): its window must not
// stay blank, and a blank overlay must not keep the capture session.
#include "lib/page_ended.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "capture/session.h"
#include "core_fixture.h"
#include "lib/logging.h"
#include "lib/spawn_capture.h"
#include "overlay/toast.h"

namespace pictavo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PageEndedTest : public CoreTest {
 protected:
  PageEndedTest() {
    screen().monitors = {{{"LEFT", 0, 0, 64, 48, 1.0, true}, {10, 20, 30, 255}, {}},
                         {{"RIGHT", 64, 0, 64, 48, 1.0, false}, {40, 50, 60, 255}, {}}};
  }

  // Runs an area capture the way a hotkey does, up to both overlays shown by their pages.
  void capture() {
    spawn_capture(app(), CaptureMode::Area, 0);
    ASSERT_TRUE(loop().drain_until(
        [&] { return windows().exists("overlay-0") && windows().exists("overlay-1"); }));
    ASSERT_TRUE(call("overlay-0", "overlay_ready", R"({"focus":true})").ok);
    ASSERT_TRUE(call("overlay-1", "overlay_ready", R"({"focus":false})").ok);
  }

  std::vector<std::string> labels_starting(const std::string& prefix) {
    std::vector<std::string> found;
    for (auto& [label, window] : windows().windows_) {
      if (label.starts_with(prefix)) found.push_back(label);
    }
    return found;
  }

  std::vector<std::string> toast_pages() {
    std::vector<std::string> pages;
    for (auto& label : labels_starting("toast-")) {
      pages.push_back(windows().windows_.at(label).attributes.page);
    }
    return pages;
  }
};

TEST_F(PageEndedTest, AnOverlayPageEndingEndsTheCaptureAndTheNextOneStarts) {
  TempFolder logs;
  ASSERT_TRUE(logging::init(logs.path(), false));
  capture();
  open_window("pin-0123");

  windows().end_page("overlay-1", "crashed");

  EXPECT_TRUE(labels_starting("overlay-").empty());
  EXPECT_FALSE(app().capture.busy.load());
  EXPECT_TRUE((*app().capture.frames.lock())->empty());
  const std::string error = "overlay page of overlay-1 ended: crashed";
  EXPECT_THAT(toast_pages(),
              ElementsAre("index.html#" + percent_encode("Capture failed: " + error)));
  EXPECT_TRUE(windows().exists("pin-0123"));  // pins outlive captures
  EXPECT_EQ(windows().windows_.at("pin-0123").reloads, 0);

  // Not "already in progress": the next request gets overlays of its own.
  capture();
  EXPECT_TRUE(app().capture.busy.load());
  EXPECT_EQ((*app().capture.frames.lock())->size(), 2u);
  logging::shutdown();

  std::ifstream file(logs.path() / logging::kLogFileName);
  std::stringstream log;
  log << file.rdbuf();
  EXPECT_THAT(log.str(), HasSubstr("[pictavo_lib][ERROR] capture failed: " + error + "\n"));
  EXPECT_THAT(log.str(), ::testing::Not(HasSubstr("capture already in progress")));
}

TEST_F(PageEndedTest, OtherWindowsAreReloadedOrClosedAndTheSessionIsLeftAlone) {
  struct Case {
    std::string label;
    bool kept;  // reloaded in place rather than closed
  };
  const Case cases[] = {
      {"pin-0123", true},
      {"settings", true},
      {"history", true},
      {"toast-4567", false},
  };
  capture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    open_window(c.label);
    windows().end_page(c.label, "exceeded its memory limit");
    EXPECT_EQ(windows().exists(c.label), c.kept);
    if (c.kept) {
      EXPECT_EQ(windows().windows_.at(c.label).reloads, 1);
    }
    EXPECT_THAT(labels_starting("overlay-"), ElementsAre("overlay-0", "overlay-1"));
    EXPECT_TRUE(app().capture.busy.load());
  }
  // One whose window went first (an Escape on an overlay, say) changes nothing.
  ASSERT_TRUE(call("overlay-0", "cancel_capture").ok);
  windows().end_page("overlay-0", "crashed");
  EXPECT_TRUE(toast_pages().empty());
}

}  // namespace
}  // namespace pictavo::testing
