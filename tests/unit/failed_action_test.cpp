// An action that fails after the overlays have closed: no page is left to show the error, so
// the user must get it from the log and a toast.
#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "capture/finish.h"
#include "core_fixture.h"
#include "lib/logging.h"
#include "overlay/toast.h"

namespace pictavo::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Drives finish_capture with settings held in settings_. Changes to that member take effect once a
// test copies it into the application's settings.
class FailedActionTest : public CoreTest {
 protected:
  FailedActionTest() {
    // A regular file where a path expects a folder makes creation below it fail with "Not a
    // directory", even for a user whom permissions would not stop.
    std::ofstream(data_folder().parent_path() / "file") << "x";
    settings_.saveFolder = (data_folder().parent_path() / "saved").string();
  }

  // One overlay in its overlay phase, as the page finishing it would find it.
  void start_overlay_phase() {
    Frame frame;
    frame.pixels = {20, 10, PixelBytes(20 * 10 * 4, 128)};
    frame.width = 20;
    frame.height = 10;
    frame.is_primary = true;
    (*app().capture.frames.lock())->insert_or_assign("overlay-0", std::move(frame));
    // Set by hand because no capture ran; the tests then check that finishing clears it.
    app().capture.busy = true;
    open_window("overlay-0");
  }

  // The action is pasted into the JSON without escaping, so it must not contain quotes or
  // backslashes.
  CommandReply finish(const std::string& action) {
    return call("overlay-0", "finish_capture", "",
                {{"x-args", R"({"rect":[0,0,5,5],"action":")" + action + R"("})"}});
  }

  // Collects the page address of each open toast window. The message is part of that address, so
  // no page has to be loaded to read it.
  std::vector<std::string> toasts() {
    std::vector<std::string> pages;
    for (auto& [label, window] : windows().windows_) {
      if (label.starts_with("toast-")) pages.push_back(window.attributes.page);
    }
    return pages;
  }

  fs::path under_a_file(const std::string& name) const {
    return data_folder().parent_path() / "file" / name;
  }

  Settings settings_ = default_settings();
};

TEST_F(FailedActionTest, EveryFailureIsLoggedAndShownAsAToast) {
  struct Case {
    const char* name;
    const char* action;
    std::function<void()> arrange;
    const char* error_part;
    bool on_clipboard;  // the image got there before the failure
  };
  const Case cases[] = {
      {"save into a folder under a regular file", "save",
       [this] { settings_.saveFolder = under_a_file("saves").string(); }, "Not a directory", false},
      {"clipboard held by another program", "copy",
       [this] { clipboard().error = "held by another program"; },
       "Clipboard error: held by another program", false},
      {"copy whose history folder cannot be made", "copy",
       [this] {
         // A regular file named history takes the place of the folder. The copy reaches the
         // clipboard before this matters, hence the true in this case.
         fs::create_directories(data_folder());
         std::ofstream(data_folder() / "history") << "x";
       },
       "Not a directory", true},
      {"save as into a folder under a regular file", "save_as",
       [this] {
         dialogs().next_save_answer = std::optional<std::string>(under_a_file("shot.png").string());
       },
       "Not a directory", false},
      {"pin window refused", "pin",
       [this] { windows().fail_next_create = "no window for the pin"; }, "no window for the pin",
       false},
      {"unknown action", "Save", [] {}, "Unknown action Save", false},
      // Last: nothing repairs a poisoned lock.
      {"history that cannot be recorded", "save", [this] { poison(app().history); },
       "History lock poisoned", false},
  };

  TempFolder logs;
  ASSERT_TRUE(logging::init(logs.path(), false));
  std::vector<std::string> errors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what earlier cases left, including the regular file called history, which would
    // otherwise make later cases fail for the wrong reason.
    fs::remove_all(data_folder());
    clipboard().error.reset();
    clipboard().image.reset();
    settings_ = default_settings();
    settings_.saveFolder = (data_folder().parent_path() / "saved").string();
    start_overlay_phase();
    // Must run after the reset, which would undo it, and before settings_ is copied to the
    // application, because the first case changes nothing but that member.
    c.arrange();
    **app().settings.lock() = settings_;

    const CommandReply reply = finish(c.action);
    ASSERT_FALSE(reply.ok) << reply.json;
    // A failed command answers with a bare JSON string, so parsing it gives the unescaped message
    // that the toast and the log are compared with.
    const std::string error = nlohmann::json::parse(reply.json).get<std::string>();
    EXPECT_THAT(error, HasSubstr(c.error_part));
    EXPECT_FALSE(windows().exists("overlay-0"));
    EXPECT_FALSE(app().capture.busy.load());
    // Contains accepts further toasts, so ones from earlier cases do no harm.
    EXPECT_THAT(toasts(), Contains("index.html#" + percent_encode("Capture failed: " + error)));
    EXPECT_EQ(clipboard().image.has_value(), c.on_clipboard);
    errors.push_back(error);
  }
  logging::shutdown();

  std::ifstream file(logs.path() / logging::kLogFileName);
  std::stringstream log;
  log << file.rdbuf();
  // The messages were gathered during the loop so that the log can be checked once, after
  // shutdown. The trailing line break shows that nothing follows the message on its line.
  for (const std::string& error : errors) {
    EXPECT_THAT(log.str(), HasSubstr("[pictavo_lib][ERROR] capture failed: " + error + "\n"));
  }
}

TEST_F(FailedActionTest, ASuccessShowsOnlyItsOwnToast) {
  start_overlay_phase();
  **app().settings.lock() = settings_;
  ASSERT_TRUE(finish("save").ok);
  // A count of one rules out a failure toast beside the success toast.
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_THAT(toasts()[0], ::testing::StartsWith("index.html#Saved%20"));
}

}  // namespace
}  // namespace pictavo::testing
