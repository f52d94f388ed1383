// A real web view showing the real page bundle talks to the core through the real schemes.
#include <gmock/gmock.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/page_bundle.h"
#include "lib/startup.h"
#include "page_lines.h"
#include "platform/linux/linux_platform.h"

namespace pictavo {
namespace {

using Json = nlohmann::json;

// Drives real pages end to end: a window is created by label, its page loads, and whatever the
// page logs lands in page_lines_, which the tests wait on. One test checks which page a label
// selects. The other stores a frame, runs a script in the settings page that calls commands and
// fetches frames, and gets all the results back as one logged JSON line.
class WebViewBridgeTest : public pictavo::testing::WebViewAppTest {
 protected:
  // A failed ASSERT_TRUE ends only this helper, not the calling test, whose next wait would then
  // run to its 30 s limit.
  void open(const std::string& label) {
    WindowAttributes attributes;
    attributes.label = label;
    attributes.width = 400;
    attributes.height = 300;
    ASSERT_TRUE(app_->windows().create(attributes));
  }
};

TEST_F(WebViewBridgeTest, LabelPicksThePage) {
  // "history" must match whole, since "history-2" gets the settings page, while "overlay-" and
  // "toast-0a" show that a prefix is enough for those two.
  for (const char* label : {"history", "history-2", "overlay-", "toast-0a"}) open(label);
  // Each wait searches all lines logged so far, so the pages may become ready in any order.
  EXPECT_FALSE(wait_for_line("page history ready, label=history").empty());
  EXPECT_FALSE(wait_for_line("page settings ready, label=history-2").empty());
  // The overlay page asks for its frame at once; with no capture running it says so.
  EXPECT_FALSE(
      wait_for_line("overlay overlay- failed to load frame: No frame for this window").empty());
  EXPECT_FALSE(wait_for_line("page toast ready, label=toast-0a").empty());
}

TEST_F(WebViewBridgeTest, CommandsAndImagesRoundTripFromThePage) {
  Frame frame;
  // 3 x 2 pixels of 4 bytes make the 24 bytes expected below.
  frame.pixels = {3, 2, PixelBytes(24, 200)};
  (*app_->capture.frames.lock())->emplace("overlay-0", std::move(frame));
  open("settings");
  // The script uses the page's Pictavo object, so the page must have loaded first.
  wait_for_line("page settings ready");

  app_->windows().evaluate("settings", R"JS(
    (async () => {
      const post = (name, body, headers) =>
        fetch('ipc://localhost/' + name, { method: 'POST', body, headers })
          .then(async (r) => [r.status, await r.json()]);
      const get = (path) => fetch('qvx://localhost/' + path)
          .then(async (r) => [r.status, (await r.arrayBuffer()).byteLength]);
      const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', Pictavo.errorText(e)]);
      const results = {
        unknown: await post('no_such_command', '{}'),
        illTyped: await post('start_capture', '{"mode":"area","delayS":3.5}'),
        permission: await post('check_screen_permission', '{}'),
        label: await post('shell/label', '{}'),
        rawBody: await post('finish_capture', new Uint8Array([1, 2, 3])),
        frame: await get('frame/overlay-0?cache=1'),
        noFrame: await get('frame/overlay-7'),
        viaApi: await settle(Pictavo.api.checkScreenPermission()),
        loaded: await settle(Pictavo.loadFrame('frame/overlay-0', 3, 2).then((c) => c.width)),
        short: await settle(Pictavo.loadFrame('frame/overlay-0', 4, 2)),
        missing: await settle(Pictavo.loadFrame('frame/overlay-7', 3, 2)),
      };
      Pictavo.logInfo('probe ' + JSON.stringify(results));
    })().catch((e) => Pictavo.logInfo('probe failed: ' + Pictavo.errorText(e)));
  )JS");
  // The script's failure line starts with "probe " too, so an exception ends this wait at once
  // instead of timing out.
  std::string line = wait_for_line("probe ");
  ASSERT_FALSE(line.empty());
  ASSERT_FALSE(line.starts_with("probe failed")) << line;
  // Skips the 6 characters of "probe " to leave the JSON.
  Json results = Json::parse(line.substr(6));
  EXPECT_EQ(results["unknown"], Json::parse(R"([400, "unknown command no_such_command"])"));
  EXPECT_EQ(results["illTyped"][0], 400);
  EXPECT_THAT(results["illTyped"][1].get<std::string>(), ::testing::HasSubstr("delayS"));
  EXPECT_EQ(results["permission"], Json::parse("[200, true]"));
  EXPECT_EQ(results["label"], Json::parse(R"([200, "settings"])"));
  EXPECT_EQ(results["rawBody"], Json::parse(R"([400, "Missing capture arguments"])"));
  // The ?cache=1 query does not keep the frame from being found.
  EXPECT_EQ(results["frame"], Json::parse("[200, 24]"));
  EXPECT_EQ(results["noFrame"][0], 404);
  EXPECT_EQ(results["viaApi"], Json::parse(R"(["ok", true])"));
  EXPECT_EQ(results["loaded"], Json::parse(R"(["ok", 3])"));
  // Asked for as 4 x 2, the frame would need 4 * 2 * 4 = 32 bytes.
  EXPECT_EQ(results["short"], Json::parse(R"(["error", "Frame has 24 bytes, expected 32"])"));
  EXPECT_EQ(results["missing"], Json::parse(R"J(["error", "Failed to load frame (404)"])J"));
}

}  // namespace
}  // namespace pictavo
