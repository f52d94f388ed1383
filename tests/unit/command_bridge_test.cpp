/*
 * Exercises the commands a page sends by name with a JSON body, and the answers it gets back.
 * Tests mostly go through the fixture's call, which runs the fake main loop until the reply
 * arrives, and then look at the reply's JSON and at the state left in the app and the fake
 * platform. The label given with a call says which window is asking, and so which frame, pin or
 * window is meant. Where work may go on after the answer, the tests wait for the worker pool first
 * and for the main loop second.
 */
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "core_fixture.h"

namespace pictavo::testing {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// A failed reply carries its message as a JSON string, which is unpacked here. A reply that
// wrongly succeeded is recorded as a failure, and parsing goes on; if its JSON is not a string,
// get throws and ends the test.
std::string error_of(const CommandReply& reply) {
  EXPECT_FALSE(reply.ok) << reply.json;
  return Json::parse(reply.json).get<std::string>();
}

class CommandBridgeTest : public CoreTest {};

TEST_F(CommandBridgeTest, UnknownNamesAreRejectedByName) {
  EXPECT_EQ(error_of(call("settings", "take_over_the_world")),
            "unknown command take_over_the_world");
  EXPECT_EQ(error_of(call("settings", "shell/format_disk")), "unknown command shell/format_disk");
  // Names are matched with their case: get_settings exists, this spelling does not.
  EXPECT_EQ(error_of(call("settings", "Get_Settings")), "unknown command Get_Settings");
}

struct BadArguments {
  const char* command;
  const char* body;
  const char* named;  // the error names the command and this argument
};

TEST_F(CommandBridgeTest, IllTypedArgumentsAreRejectedBeforeAnythingRuns) {
  // The delay must be a whole number within range, so a fraction, 300, -1 and a string are refused
  // alike. The other rows cover a wrong word, a missing argument, wrong types and an explicit
  // null.
  const BadArguments cases[] = {
      {"start_capture", R"({"mode":"area","delayS":3.5})", "delayS"},
      {"start_capture", R"({"mode":"area","delayS":300})", "delayS"},
      {"start_capture", R"({"mode":"area","delayS":-1})", "delayS"},
      {"start_capture", R"({"mode":"area","delayS":"3"})", "delayS"},
      {"start_capture", R"({"mode":"Area"})", "mode"},
      {"start_capture", R"({"delayS":3})", "mode"},
      {"overlay_ready", R"({"focus":"yes"})", "focus"},
      {"delete_history_item", R"({"id":5})", "id"},
      {"pin_action", R"({})", "action"},
      {"copy_text", R"({"text":null})", "text"},
  };
  for (const auto& bad : cases) {
    std::string error = error_of(call("settings", bad.command, bad.body));
    EXPECT_THAT(error, HasSubstr(bad.command)) << bad.body;
    EXPECT_THAT(error, HasSubstr(bad.named)) << bad.body;
  }
  // Nothing was scheduled: no capture task ever reached the main loop.
  ASSERT_TRUE(app().tasks.wait_idle(std::chrono::seconds(30)));
  // The order matters: once the workers are idle they can post nothing more, so an empty loop now
  // stays empty. Draining first could miss a task posted late.
  EXPECT_EQ(loop().drain(), 0);
  EXPECT_EQ(loop().pending_timers(), 0u);
  EXPECT_FALSE(app().capture.busy.load());
}

TEST_F(CommandBridgeTest, ArgumentsMustBeAnObject) {
  // Valid JSON of another kind and text that is not JSON at all get the same message.
  for (const char* body : {"[1,2]", "not json", "42"}) {
    EXPECT_EQ(error_of(call("settings", "get_settings", body)),
              "command get_settings: arguments must be a JSON object")
        << body;
  }
}

TEST_F(CommandBridgeTest, StartCaptureWithoutDelayRunsAtOnce) {
  // A missing delay, null and 0 all mean no delay.
  for (const char* body : {R"({"mode":"fullscreen"})", R"({"mode":"window","delayS":null})",
                           R"({"mode":"area","delayS":0})"}) {
    // Read before the call, because call itself runs the loop and may already execute the
    // capture's task. A count taken afterwards could include it, and the wait below would then run
    // out.
    int before = loop().executed();
    auto reply = call("settings", "start_capture", body);
    EXPECT_TRUE(reply.ok) << body;
    EXPECT_EQ(reply.json, "null");
    // The session start runs on a worker, and (with no screen capture here) its failure
    // path reaches the main loop without any delay.
    EXPECT_TRUE(loop().drain_until([&] { return loop().executed() > before; }, 2000)) << body;
    EXPECT_FALSE(app().capture.busy.load());
  }
}

TEST_F(CommandBridgeTest, StartCaptureWithADelayStartsWhenTheDelayHasPassed) {
  int before = loop().executed();
  EXPECT_TRUE(call("settings", "start_capture", R"({"mode":"area","delayS":3})").ok);
  ASSERT_TRUE(app().tasks.wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(loop().drain(), 0);
  // The clock is the fake loop's, so nothing really sleeps. 3 s is 3000 ms: after 2999 ms no timer
  // may have fired, and the one remaining millisecond must fire exactly one. The wait and drain in
  // between would also reveal a capture begun on a worker.
  EXPECT_EQ(loop().advance(std::chrono::milliseconds(2999)), 0);
  ASSERT_TRUE(app().tasks.wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(loop().drain(), 0) << "the capture started before its delay";
  // The session start (with no screen capture here, its failure path) follows the timer.
  EXPECT_EQ(loop().advance(std::chrono::milliseconds(1)), 1);
  EXPECT_TRUE(loop().drain_until([&] { return loop().executed() > before; }, 2000));
  EXPECT_FALSE(app().capture.busy.load());
}

TEST_F(CommandBridgeTest, CopyTextPutsTheTextOnTheClipboard) {
  auto reply = call("history", "copy_text", R"({"text":"/home/u/Pictures/a b.png"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(clipboard().text, "/home/u/Pictures/a b.png");
  // From here the fake clipboard fails, and the command puts its own prefix before the clipboard's
  // message.
  clipboard().error = "no owner";
  EXPECT_EQ(error_of(call("history", "copy_text", R"({"text":"x"})")), "Clipboard error: no owner");
}

TEST_F(CommandBridgeTest, ScreenPermissionIsAlwaysGranted) {
  for (const char* name : {"check_screen_permission", "request_screen_permission"}) {
    auto reply = call("permission", name);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "true");
  }
}

TEST_F(CommandBridgeTest, FinishCaptureNeedsItsArgumentsHeader) {
  // Neither headers nor a JSON object are given, and the complaint is about the arguments header,
  // not about the empty body.
  EXPECT_EQ(error_of(call("overlay-0", "finish_capture", "")), "Missing capture arguments");
}

TEST_F(CommandBridgeTest, FrameInfoDescribesTheCallersFrame) {
  EXPECT_EQ(error_of(call("overlay-0", "get_frame_info")), "No frame for this window");

  Frame frame;
  frame.pixels = {2880, 1800, PixelBytes(2880u * 1800u * 4u)};
  frame.windows = {{"Terminal", "xterm", 10, 20, 300, 200}};
  frame.scale_factor = 2.0;
  frame.width = 2560;  // the bitmap is wider than the monitor reports
  frame.height = 1600;
  frame.is_primary = true;
  (*app().capture.frames.lock())->emplace("overlay-0", std::move(frame));
  **app().capture.mode.lock() = "window";

  // The guards taken above were temporaries, released at the end of their statements, so the
  // command can take the same locks.
  auto reply = call("overlay-0", "get_frame_info");
  ASSERT_TRUE(reply.ok) << reply.json;
  // ordered_json keeps the keys in the order they were written. Plain json would sort them by name
  // and hide a change of order.
  auto info = nlohmann::ordered_json::parse(reply.json);
  std::vector<std::string> keys;
  for (auto& item : info.items()) keys.push_back(item.key());
  EXPECT_THAT(keys,
              ::testing::ElementsAre("imageUrl", "imageW", "imageH", "scaleFactor", "logicalW",
                                     "logicalH", "isPrimary", "mode", "windows", "settings"));
  EXPECT_EQ(info["imageUrl"], "frame/overlay-0");
  EXPECT_EQ(info["imageW"], 2880);
  // The logical width is the monitor's width over its own scale, 2560 / 2.0 = 1280. The reported
  // scale is then worked out from the bitmap, 2880 / 1280 = 2.25, so that logical positions land
  // on the right image pixels.
  EXPECT_DOUBLE_EQ(info["logicalW"].get<double>(), 1280.0);
  EXPECT_DOUBLE_EQ(info["scaleFactor"].get<double>(), 2.25);
  EXPECT_EQ(info["mode"], "window");
  EXPECT_EQ(info["windows"][0].dump(),
            R"({"title":"Terminal","appName":"xterm","x":10.0,"y":20.0,"w":300.0,"h":200.0})");
  // Another window has no frame, whatever it asks.
  EXPECT_EQ(error_of(call("overlay-1", "get_frame_info")), "No frame for this window");

  // The frame for overlay-0 is still stored, so only the poisoned lock can explain the error.
  poison(app().capture.frames);
  EXPECT_EQ(error_of(call("overlay-0", "get_frame_info")), "Frame lock poisoned");
}

TEST_F(CommandBridgeTest, CancelClosesOverlaysAndDropsFrames) {
  open_window("overlay-0");
  // A hidden overlay has to be closed as well, although overlay-0 is the one that cancels.
  open_window("overlay-1", false);
  open_window("settings");
  (*app().capture.frames.lock())->emplace("overlay-0", Frame{});
  app().capture.busy = true;

  auto reply = call("overlay-0", "cancel_capture");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(windows().labels(), std::vector<std::string>{"settings"});
  EXPECT_TRUE((*app().capture.frames.lock())->empty());
  EXPECT_FALSE(app().capture.busy.load());
}

TEST_F(CommandBridgeTest, PinInfoComesFromTheCallersPin) {
  (*app().capture.pins.lock())->emplace("pin-ab", RgbaImage{30, 20, {}});
  // The stored image has a size but no pixels, which is enough since the answer holds only the
  // size and an image address.
  auto reply = call("pin-ab", "get_pin_info");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, R"({"imageUrl":"pin/pin-ab","width":30,"height":20})");
  EXPECT_EQ(error_of(call("pin-cd", "get_pin_info")), "Pin not found");
  poison(app().capture.pins);
  EXPECT_EQ(error_of(call("pin-ab", "get_pin_info")), "Pin lock poisoned");
}

TEST_F(CommandBridgeTest, RestartNeverAnswers) {
  bool answered = false;
  // Goes round the fixture's call, which would report a missing answer as a failure. Here the
  // missing answer is the expected result.
  windows().call("permission", "restart_app", "{}", {}, [&](CommandReply) { answered = true; });
  loop().drain();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(loop().restart_requested());
  EXPECT_EQ(loop().exit_status(), 0);
}

// Window titles, application names and paths come from other programs and the file
// system, in whatever bytes they hold; answers carry them as UTF-8 with U+FFFD in place of
// the stray bytes rather than failing to be written.
TEST_F(CommandBridgeTest, TextThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
  Frame frame;
  // 0xE9 opens a three-byte sequence that the space cannot continue, so it becomes one U+FFFD.
  // 0xFF and 0xFE never occur in UTF-8 and are replaced one by one.
  frame.windows = {{"Caf\xE9 menu", "\xFF\xFEvim", 0, 0, 100, 100}};
  (*app().capture.frames.lock())->emplace("overlay-0", std::move(frame));
  (*app().settings.lock())->saveFolder = "/home/caf\xE9/Pictures/Pictavo";

  auto info = call("overlay-0", "get_frame_info");
  ASSERT_TRUE(info.ok) << info.json;
  auto parsed = Json::parse(info.json);
  EXPECT_EQ(parsed["windows"][0]["title"], "Caf\uFFFD menu");
  EXPECT_EQ(parsed["windows"][0]["appName"], "\uFFFD\uFFFDvim");
  EXPECT_EQ(parsed["settings"]["saveFolder"], "/home/caf\uFFFD/Pictures/Pictavo");

  auto settings = call("settings", "get_settings");
  ASSERT_TRUE(settings.ok) << settings.json;
  EXPECT_EQ(Json::parse(settings.json)["saveFolder"], "/home/caf\uFFFD/Pictures/Pictavo");

  dialogs().next_folder_answer = std::optional<std::string>("/home/caf\xE9");
  EXPECT_EQ(Json::parse(call("settings", "shell/open_directory").json), "/home/caf\uFFFD");

  // Error texts too: here the name of an unknown command, taken from the request.
  EXPECT_EQ(error_of(call("settings", "caf\xE9")), "unknown command caf\uFFFD");
}

class ShellOperationsTest : public CoreTest {};

TEST_F(ShellOperationsTest, LabelIsTheCallingWindows) {
  auto reply = call("history", "shell/label");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, R"("history")");
}

TEST_F(ShellOperationsTest, EmitReachesEveryWindow) {
  open_window("overlay-0");
  open_window("overlay-1");
  auto reply =
      call("overlay-0", "shell/emit", R"({"event":"overlay-activated","payload":"overlay-0"})");
  EXPECT_TRUE(reply.ok);
  // The sender receives its own event too, and ElementsAre allows exactly one script for each
  // window.
  for (const char* label : {"overlay-0", "overlay-1"}) {
    EXPECT_THAT(
        windows().windows_[label].scripts,
        ::testing::ElementsAre(
            R"(window.__pictavoEvent && window.__pictavoEvent("overlay-activated", "overlay-0");)"));
  }
}

TEST_F(ShellOperationsTest, WindowOperationsActOnTheCaller) {
  open_window("pin-1");
  open_window("pin-2");
  // A fractional size is accepted here, unlike a fractional capture delay.
  EXPECT_TRUE(call("pin-1", "shell/resize", R"({"width":300,"height":200.6})").ok);
  EXPECT_EQ(windows().windows_["pin-1"].attributes.width, 300);
  EXPECT_TRUE(call("pin-1", "shell/destroy").ok);
  EXPECT_EQ(windows().labels(), std::vector<std::string>{"pin-2"});
  // The window is gone but its label still names the caller, so a second destroy is an error
  // rather than a silent success.
  EXPECT_EQ(error_of(call("pin-1", "shell/destroy")), "window not found: pin-1");
}

TEST_F(ShellOperationsTest, FolderDialogAnswersThePathOrNullWhenCancelled) {
  dialogs().next_folder_answer = std::optional<std::string>("/home/u/Pictures");
  auto chosen = call("settings", "shell/open_directory", R"({"defaultPath":"/home/u"})");
  EXPECT_EQ(chosen.json, R"("/home/u/Pictures")");
  EXPECT_EQ(dialogs().requests.back().initial_folder, "/home/u");
  // The dialog's parent comes from the calling window, not from an argument.
  EXPECT_EQ(dialogs().requests.back().parent_label, "settings");

  // An empty optional plays the user cancelling, which is a successful answer of null and not an
  // error.
  dialogs().next_folder_answer = std::optional<std::string>();
  auto cancelled = call("settings", "shell/open_directory");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");
}

TEST_F(ShellOperationsTest, LogChecksItsLevel) {
  EXPECT_TRUE(call("settings", "shell/log", R"({"level":3,"message":"hello"})").ok);
  EXPECT_THAT(error_of(call("settings", "shell/log", R"({"level":9,"message":"x"})")),
              HasSubstr("level"));
  EXPECT_THAT(error_of(call("settings", "shell/log", R"({"level":3})")), HasSubstr("message"));
}

}  // namespace
}  // namespace pictavo::testing
