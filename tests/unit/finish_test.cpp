/*
 * Follows a finished capture from the page's request to its result: the selection is mapped to
 * frame pixels, the header arguments are parsed, annotations are pasted in, and the crop is
 * copied, saved or pinned. The pure steps are checked with tables, the rest through commands sent
 * to an application whose windows, clipboard and dialogs are fakes. The fixture seeds frames and
 * overlay windows by hand, and gradient images let a test read a pixel's origin from its colour.
 * The rule running through the session tests is that a bad request leaves the session open for
 * another try, while a failing action still ends it.
 */
#include "capture/finish.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core_fixture.h"
#include "lib/logging.h"
#include "output/png_encoder.h"
#include "overlay/pins.h"

namespace pictavo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

// Failed commands carry their message as a JSON string; an unexpected success is reported together
// with its reply before the text is parsed.
std::string error_of(const CommandReply& reply) {
  EXPECT_FALSE(reply.ok) << reply.json;
  return Json::parse(reply.json).get<std::string>();
}

// Each pixel says where it is: R = x, G = y.
RgbaImage gradient(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, PixelBytes(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      // Coordinates are cut to 8 bits, so in the 300-pixel-wide frame x = 260 is stored as 4. A
      // colour identifies a position only while both coordinates stay below 256.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  return image;
}

// Left and right are scaled and rounded separately, and the width is their difference. For x 10.1,
// width 100.3 and scale 1.5 the edges 15.15 and 165.6 become 15 and 166, so the width is 151,
// whereas rounding 150.45 would give 150.
TEST(MapSelection, RoundsEachEdgeOnItsOwnAndClamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    CssRect rect;
    double scale;
    std::optional<CropRect> expected;  // nullopt: "Selection is empty"
  } cases[] = {
      {"scale 1.5 rounds edges, not the width",
       {10.1, 0, 100.3, 10},
       1.5,
       CropRect{15, 0, 151, 15}},
      {"halves round away from zero", {0.5, 1.5, 1, 1}, 1, CropRect{1, 2, 1, 1}},
      {"partly outside is clamped", {-20, 90, 50, 40}, 1, CropRect{0, 90, 30, 10}},
      {"wholly outside", {220, 0, 10, 10}, 1, std::nullopt},
      {"wholly left", {-50, 0, 10, 10}, 1, std::nullopt},
      {"a fifth of a pixel", {10, 10, 0.2, 5}, 1, std::nullopt},
      {"a fifth of a pixel across the half", {10.4, 10, 0.2, 5}, 1, CropRect{10, 10, 1, 5}},
      {"zero height", {0, 0, 10, 0}, 1, std::nullopt},
      {"not a number", {nan, 0, 10, 10}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    // The frame is 200 by 100. A selection from y 90 to 130 is cut to 90 to 100, and one starting
    // at x 220 has both edges cut to 200, which leaves nothing. A width of 0.2 survives when its
    // edges straddle a half: 10.4 and 10.6 round to 10 and 11, but 10 and 10.2 both round to 10.
    auto mapped = map_selection(c.rect, c.scale, 200, 100);
    if (c.expected) {
      ASSERT_TRUE(mapped) << c.name << ": " << mapped.error();
      EXPECT_EQ(*mapped, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(mapped) << c.name;
      EXPECT_EQ(mapped.error(), "Selection is empty") << c.name;
    }
  }
}

TEST(ParseFinishArgs, AcceptsBothRectShapesAndNamesWhatIsWrong) {
  // The unknown key z is ignored, so a page may send more than the parser reads.
  auto object = parse_finish_args(R"({"rect":{"x":1,"y":2,"w":3,"h":4},"action":"copy","z":0})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->rect.w, 3);
  EXPECT_EQ(object->action, "copy");
  auto array = parse_finish_args(R"({"rect":[1,2,3.5,4],"action":"pin"})");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->rect.w, 3.5);
  // A request that names no format is taken to carry an encoded image.
  EXPECT_EQ(array->format, PageImageFormat::Encoded);
  auto rgba = parse_finish_args(
      R"({"rect":[1,2,3,4],"action":"copy","format":"rgba","width":3,"height":4})");
  ASSERT_TRUE(rgba) << rgba.error();
  EXPECT_EQ(rgba->format, PageImageFormat::Rgba);
  EXPECT_EQ(rgba->height, 4u);
  // Absent patches differ from a list of them: without the key, the pixels stand for the whole
  // selection.
  EXPECT_FALSE(rgba->patches);
  auto patched = parse_finish_args(R"({"rect":[1,2,3,4],"action":"copy","format":"rgba",)"
                                   R"("width":3,"height":4,"patches":[[1,2,1,1],[0,0,3,1]]})");
  ASSERT_TRUE(patched) << patched.error();
  EXPECT_EQ(patched->patches, (std::vector<PixelRect>{{1, 2, 1, 1}, {0, 0, 3, 1}}));

  // A header with a line break or bytes outside ASCII is treated like a missing one, before any
  // JSON parsing. Dimensions must fit an unsigned 32-bit integer, so -1 and 5e9 are both refused,
  // and the error names the offending field.
  struct Case {
    std::optional<std::string> header;
    std::string error_part;
  } cases[] = {
      {std::nullopt, "Missing capture arguments"},
      {"{\"rect\":[0,0,1,1],\"action\":\"caf\xc3\xa9\"}", "Missing capture arguments"},
      {"{\"rect\":[0,0,1,1],\n\"action\":\"copy\"}", "Missing capture arguments"},
      {R"({"rect":[0,0,1,1],"action":)", "parse error"},
      {R"({"action":"copy"})", "rect"},
      {R"({"rect":{"x":0,"y":0,"w":1},"action":"copy"})", "`h`"},
      {R"({"rect":[0,0,1],"action":"copy"})", "4 numbers"},
      {R"({"rect":[0,0,1,1]})", "action"},
      {R"({"rect":[0,0,1,1],"action":3})", "action"},
      {R"([1,2])", "object"},
      {R"({"rect":[0,0,1,1],"action":"copy","format":"bmp"})", "format"},
      {R"({"rect":[0,0,1,1],"action":"copy","format":1})", "format"},
      {R"({"rect":[0,0,1,1],"action":"copy","format":"rgba","height":1})", "width"},
      {R"({"rect":[0,0,1,1],"action":"copy","format":"rgba","width":1,"height":-1})", "height"},
      {R"({"rect":[0,0,1,1],"action":"copy","format":"rgba","width":1,"height":5e9})", "height"},
      {R"({"rect":[0,0,1,1],"action":"copy","format":"rgba","width":1,"height":1,"shared":1})",
       "shared"},
      {R"({"rect":[0,0,1,1],"action":"copy","format":"rgba","width":1,"height":1,"patches":{}})",
       "patches"},
      {R"({"rect":[0,0,1,1],"action":"copy","format":"rgba","width":1,"height":1,)"
       R"("patches":[[0,0,1]]})",
       "patches"},
      {R"({"rect":[0,0,1,1],"action":"copy","format":"rgba","width":1,"height":1,)"
       R"("patches":[[0,0,-1,1]]})",
       "patches"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_finish_args(c.header);
    ASSERT_FALSE(parsed) << c.header.value_or("(none)");
    // A substring is enough, because part of the wording, such as "parse error", comes from the
    // JSON library.
    EXPECT_THAT(parsed.error(), HasSubstr(c.error_part)) << c.header.value_or("(none)");
  }
}

TEST(PastePatches, ChecksEveryPatchAndTheByteCountBeforeWriting) {
  const RgbaImage before = gradient(5, 4);
  // two patches, 2x1 and 1x2: 16 bytes of 0xAA
  const std::vector<std::uint8_t> bytes(16, 0xAA);
  // The first two cases overrun the 5x4 image: 4 + 2 exceeds the width and 3 + 2 the height. In
  // the fourth, 4294967295 + 2 wraps to 1 in 32 bits, so a careless bounds check would let it
  // through. In the last two the patches fit but need 2 * 4 + 2 * 4 = 16 bytes.
  struct Case {
    std::vector<PixelRect> patches;
    std::size_t length;
    std::string error_part;
  } cases[] = {
      {{{4, 0, 2, 1}, {0, 0, 1, 2}}, 16, "patch 0 (4, 0, 2x1) is not inside the 5x4 image"},
      {{{0, 0, 2, 1}, {0, 3, 1, 2}}, 16, "patch 1 (0, 3, 1x2)"},
      {{{0, 0, 0, 1}}, 0, "patch 0"},
      {{{4294967295u, 0, 2, 1}}, 8, "patch 0"},
      {{{0, 0, 2, 1}, {0, 1, 1, 2}}, 12, "have 12 bytes, expected 16"},
      {{{0, 0, 2, 1}, {0, 1, 1, 2}}, 20, "have 20 bytes, expected 16"},
  };
  for (const Case& c : cases) {
    RgbaImage image = before;
    std::vector<std::uint8_t> sent(c.length, 0xAA);
    auto pasted = paste_patches(image, c.patches, sent);
    ASSERT_FALSE(pasted) << c.error_part;
    EXPECT_THAT(pasted.error(), HasSubstr(c.error_part));
    // In the second case patch 0 is fine and patch 1 is not; the untouched pixels show that patch
    // 0 was not written before patch 1 was checked.
    EXPECT_EQ(image.pixels, before.pixels) << c.error_part;
  }

  RgbaImage image = before;
  ASSERT_TRUE(paste_patches(image, std::vector<PixelRect>{{3, 0, 2, 1}, {0, 2, 1, 2}}, bytes));
  PixelBytes expected = before.pixels;
  // The four pixels covered by the 2x1 patch at (3, 0) and the 1x2 patch at (0, 2). They touch the
  // right and bottom edges, so a patch may reach the border exactly.
  for (auto [x, y] : {std::pair{3, 0}, {4, 0}, {0, 2}, {0, 3}}) {
    std::fill_n(expected.begin() + (y * 5 + x) * 4, 4, std::uint8_t{0xAA});
  }
  EXPECT_EQ(image.pixels, expected);
}

// A session in its overlay phase: two monitors, the second at (1920, 0) with scale 1.5.
class FinishTest : public CoreTest {
 protected:
  FinishTest() {
    Frame left;
    left.pixels = gradient(100, 60);
    left.width = 100;
    left.height = 60;
    left.is_primary = true;
    Frame right;
    right.pixels = gradient(300, 180);
    right.x = 1920;
    right.width = 300;
    right.height = 180;
    right.scale_factor = 1.5;
    (*app().capture.frames.lock())->emplace("overlay-0", std::move(left));
    (*app().capture.frames.lock())->emplace("overlay-1", std::move(right));
    app().capture.busy = true;
    open_window("overlay-0");
    open_window("overlay-1");
    Settings settings = default_settings();
    // Saving goes below the data folder, so the tests can check there what was or was not written.
    settings.saveFolder = (data_folder() / "saved").string();
    **app().settings.lock() = settings;
  }

  // The rectangle goes into the header as raw JSON text. An empty body means that the page sends
  // no annotated image, so the result comes from the stored frame.
  CommandReply finish(const std::string& label, const std::string& rect, const std::string& action,
                      const std::string& body = "") {
    return call(label, "finish_capture", body,
                {{"x-args", R"({"rect":)" + rect + R"(,"action":")" + action + R"("})"}});
  }

  // A session counts as running while the busy flag, the frames and the first overlay window are
  // all still there. This takes the frame lock, so call it before a test poisons that lock.
  bool session_running() {
    return app().capture.busy.load() && !(*app().capture.frames.lock())->empty() &&
           windows().exists("overlay-0");
  }

  // Pin labels end in random hex digits, so tests find pins by prefix and not by a fixed name.
  std::vector<std::string> pin_labels() {
    std::vector<std::string> pins;
    for (auto& label : windows().labels()) {
      if (label.starts_with("pin-")) pins.push_back(label);
    }
    return pins;
  }
};

TEST_F(FinishTest, CopyCropsTheFrameAndEndsTheSession) {
  // At scale 1 the edges 10.4 and 13.4 round to 10 and 13, giving a crop 3 pixels wide that starts
  // at x 10.
  auto reply = finish("overlay-0", "[10.4,5,3,2]", "copy");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"path":null})");
  ASSERT_TRUE(clipboard().image);
  const RgbaImage& copied = *clipboard().image;
  ASSERT_EQ(copied.width, 3u);
  ASSERT_EQ(copied.height, 2u);
  EXPECT_EQ(copied.pixels[0], 10);  // x of the first pixel
  EXPECT_EQ(copied.pixels[1], 5);   // its y
  // The last pixel of the 3x2 crop, at column 2 and row 1, comes from frame position (10 + 2, 5 +
  // 1). It would be wrong if rows were copied with the wrong stride.
  EXPECT_EQ(copied.pixels[(1 * 3 + 2) * 4 + 0], 12);
  EXPECT_EQ(copied.pixels[(1 * 3 + 2) * 4 + 1], 6);
  EXPECT_FALSE(windows().exists("overlay-0"));
  EXPECT_FALSE(windows().exists("overlay-1"));
  EXPECT_FALSE(app().capture.busy.load());
  // Finishing one overlay ends the session for the other monitor too, so its frame is no longer
  // available.
  EXPECT_EQ(error_of(finish("overlay-1", "[0,0,5,5]", "copy")), "Capture expired");
}

TEST_F(FinishTest, CopyOffersTheImageBeforeTheOverlaysClose) {
  clipboard().takes_pending = true;
  bool open_when_offered = false;
  // The overlay is gone by the time the command returns, so the order can be seen only from inside
  // the offer.
  clipboard().on_offer = [&] { open_when_offered = windows().exists("overlay-0"); };
  ASSERT_TRUE(finish("overlay-0", "[0,0,5,5]", "copy").ok);
  EXPECT_TRUE(open_when_offered);
  EXPECT_FALSE(windows().exists("overlay-0"));
  EXPECT_FALSE(app().capture.busy.load());
}

TEST_F(FinishTest, AFailedCopyStillEndsTheSession) {
  clipboard().error = "no display";
  EXPECT_THAT(error_of(finish("overlay-0", "[0,0,5,5]", "copy")), HasSubstr("no display"));
  EXPECT_FALSE(windows().exists("overlay-0"));
  EXPECT_FALSE(app().capture.busy.load());
}

TEST_F(FinishTest, FailuresBeforeTheActionLeaveTheSessionAlone) {
  // x 120 lies beyond the 100-pixel-wide left frame, so both edges are cut to 100. The next
  // selection lies inside but rounds to zero width.
  EXPECT_EQ(error_of(finish("overlay-0", "[120,0,10,10]", "copy")), "Selection is empty");
  EXPECT_EQ(error_of(finish("overlay-0", "[10,10,0.2,5]", "copy")), "Selection is empty");
  EXPECT_FALSE(error_of(finish("overlay-0", "[0,0,5,5]", "copy", "not an image")).empty());
  EXPECT_EQ(error_of(call("overlay-0", "finish_capture", "", {})), "Missing capture arguments");
  EXPECT_EQ(error_of(finish("overlay-7", "[0,0,5,5]", "copy")), "Capture expired");
  EXPECT_TRUE(session_running());
  EXPECT_FALSE(clipboard().image);
  // Poisoning comes last because session_running needs this lock, and the later request must fail
  // at it.
  poison(app().capture.frames);
  EXPECT_EQ(error_of(finish("overlay-0", "[0,0,5,5]", "copy")), "Frame lock poisoned");
}

TEST_F(FinishTest, AnUnknownActionFailsAfterTheSessionEnded) {
  // Action names are case-sensitive. The name is judged only once the overlays are closed, unlike
  // the malformed requests in the test above.
  EXPECT_EQ(error_of(finish("overlay-0", "[0,0,5,5]", "Save")), "Unknown action Save");
  EXPECT_FALSE(windows().exists("overlay-0"));
  EXPECT_FALSE(app().capture.busy.load());
}

TEST_F(FinishTest, AnAnnotatedExportIsUsedAtItsOwnSizeWithAWarning) {
  TempFolder logs;
  ASSERT_TRUE(logging::init(logs.path(), false));
  auto png = encode_png(gradient(6, 4));
  ASSERT_TRUE(png);
  // The PNG is copied by range because it contains zero bytes, at which a C string would end. At
  // 6x4 it is one column wider than the selection; an encoded image is accepted anyway and the
  // mismatch is logged.
  auto reply = finish("overlay-0", "[0,0,5,4]", "copy", std::string(png->begin(), png->end()));
  logging::shutdown();
  ASSERT_TRUE(reply.ok) << reply.json;
  ASSERT_TRUE(clipboard().image);
  EXPECT_EQ(clipboard().image->width, 6u);
  std::ifstream file(logs.path() / logging::kLogFileName);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_THAT(text.str(),
              HasSubstr("[pictavo_lib][WARN] annotated export is (6, 4), expected 5x4"));
}

TEST_F(FinishTest, RawPixelsMustFillTheSelectionExactly) {
  // The header states the image's true dimensions while the body is cut to `length`, so a wrong
  // size and a wrong byte count can be tested apart.
  auto send = [&](const RgbaImage& image, std::size_t length) {
    return call("overlay-0", "finish_capture",
                std::string(image.pixels.begin(), image.pixels.begin() + length),
                {{"x-args", fmt::format(R"({{"rect":[0,0,5,4],"action":"copy","format":"rgba",)"
                                        R"("width":{},"height":{}}})",
                                        image.width, image.height)}});
  };
  RgbaImage wide = gradient(6, 4);
  RgbaImage exact = gradient(5, 4);
  EXPECT_EQ(error_of(send(wide, wide.pixels.size())), "Annotated image is 6x4, expected 5x4");
  // 5 * 4 pixels at 4 bytes make 80; one pixel is held back. Raw data has no header of its own to
  // tell its shape, so the stated size and the byte count must both match.
  EXPECT_EQ(error_of(send(exact, exact.pixels.size() - 4)),
            "Annotated image has 76 bytes, expected 80");
  // Both refusals left the session open, which lets the correct request below succeed without a
  // new one.
  EXPECT_TRUE(session_running());

  auto reply = send(exact, exact.pixels.size());
  ASSERT_TRUE(reply.ok) << reply.json;
  ASSERT_TRUE(clipboard().image);
  EXPECT_EQ(clipboard().image->width, 5u);
  EXPECT_EQ(clipboard().image->pixels, exact.pixels);
}

TEST_F(FinishTest, SharedPixelsAreTakenFromTheCallingPageOnly) {
  auto send = [&] {
    return call("overlay-0", "finish_capture", "",
                {{"x-args", R"({"rect":[0,0,5,4],"action":"copy","format":"rgba",)"
                            R"("width":5,"height":4,"shared":true})"}});
  };
  // An image is waiting, but under the other overlay's label. It must not be used for a request
  // from overlay-0.
  frame_sharing().page_images["overlay-1"] = gradient(5, 4);
  EXPECT_EQ(error_of(send()), "no image from overlay-0");
  frame_sharing().page_images["overlay-0"] = gradient(6, 4);
  EXPECT_EQ(error_of(send()), "Annotated image is 6x4, expected 5x4");
  EXPECT_TRUE(session_running());

  RgbaImage exact = gradient(5, 4);
  // Replaces the 6x4 image refused above; the same request then succeeds in the same session.
  frame_sharing().page_images["overlay-0"] = exact;
  auto reply = send();
  ASSERT_TRUE(reply.ok) << reply.json;
  ASSERT_TRUE(clipboard().image);
  EXPECT_EQ(clipboard().image->pixels, exact.pixels);
}

TEST_F(FinishTest, PatchesArePastedOverTheCroppedFrame) {
  // a 1x2 patch at (1, 1) of the 4x3 crop at (10, 5); the shared form holds whole rows of 4
  const std::string header = R"({"rect":[10,5,4,3],"action":"copy","format":"rgba",)"
                             R"("width":4,"height":3,"patches":[[1,1,1,2]])";
  auto send = [&](const std::string& body, bool shared) {
    // The shared header text lacks its closing brace, so each form can add its own ending.
    return call("overlay-0", "finish_capture", body,
                {{"x-args", header + (shared ? R"(,"shared":true})" : "}")}});
  };
  // A 1x2 patch needs 2 pixels * 4 bytes = 8, and half of that is sent.
  EXPECT_EQ(error_of(send(std::string(4, '\xAA'), false)),
            "Annotation patches have 4 bytes, expected 8");
  // A shared image has whole rows of the selection's width: 8 bytes fit into one row of 4 pixels,
  // which holds 16, so the expected shape is 4x1 and a second row is refused.
  frame_sharing().page_images["overlay-0"] = gradient(4, 2);
  EXPECT_EQ(error_of(send("", true)), "Annotation patches were shared as 4x2, expected 4x1");
  EXPECT_TRUE(session_running());

  ASSERT_TRUE(send(std::string(8, '\xAA'), false).ok);
  ASSERT_TRUE(clipboard().image);
  const RgbaImage& copied = *clipboard().image;
  ASSERT_EQ(copied.width, 4u);
  ASSERT_EQ(copied.height, 3u);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const std::uint8_t* p = &copied.pixels[(y * 4 + x) * 4];
      // Column 1 in rows 1 and 2 is the patch. The other pixels keep the frame's colours, shifted
      // by the crop's origin at (10, 5).
      if (x == 1 && y >= 1) {
        EXPECT_EQ(p[0], 0xAA) << x << "," << y;
      } else {
        EXPECT_EQ(p[0], 10 + x) << x << "," << y;  // the frame's own pixel
        EXPECT_EQ(p[1], 5 + y) << x << "," << y;
      }
    }
  }
}

TEST_F(FinishTest, SharedPatchesAreReadUpToTheirBytes) {
  RgbaImage rows{4, 1, PixelBytes(16, 0xAA)};  // 8 bytes of patch, 8 of padding
  frame_sharing().page_images["overlay-0"] = rows;
  auto reply = call("overlay-0", "finish_capture", "",
                    {{"x-args", R"({"rect":[10,5,4,3],"action":"copy","format":"rgba",)"
                                R"("width":4,"height":3,"patches":[[1,1,1,2]],"shared":true})"}});
  ASSERT_TRUE(reply.ok) << reply.json;
  ASSERT_TRUE(clipboard().image);
  const RgbaImage& copied = *clipboard().image;
  // The two patch pixels, (1, 1) and (1, 2), are stacked in the crop although their bytes lie side
  // by side in the shared row.
  EXPECT_EQ(copied.pixels[(1 * 4 + 1) * 4], 0xAA);
  EXPECT_EQ(copied.pixels[(2 * 4 + 1) * 4], 0xAA);
  // Red is 10 + 2 = 12 here; the padding, which is also 0xAA, would show if it were pasted as
  // well.
  EXPECT_EQ(copied.pixels[(2 * 4 + 2) * 4], 12);  // beside the patch, the frame
}

TEST_F(FinishTest, SaveAnswersThePathAndCancelledSaveAsAnswersNull) {
  auto saved = finish("overlay-0", "[0,0,5,5]", "save");
  ASSERT_TRUE(saved.ok) << saved.json;
  std::string path = Json::parse(saved.json)["path"];
  // The folder is compared and the file looked up on disk, so the answered path has to be the one
  // really written.
  EXPECT_THAT(path, StartsWith((data_folder() / "saved").string()));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(FinishTest, CancelledSaveAsWritesNothing) {
  // An empty optional stands for a dialog that the user dismissed.
  dialogs().next_save_answer = std::optional<std::string>();
  auto reply = finish("overlay-1", "[0,0,5,5]", "save_as");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"path":null})");
  // Not even the save folder is created. Cancelling counts as success with a null path, and it
  // still ends the session.
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "saved"));
  EXPECT_FALSE(app().capture.busy.load());
}

TEST_F(FinishTest, PinSitsWhereTheSelectionWas) {
  auto reply = finish("overlay-1", "[100,50,10,8]", "pin");
  ASSERT_TRUE(reply.ok) << reply.json;
  auto pins = pin_labels();
  ASSERT_EQ(pins.size(), 1u);
  const FakeWindow& pin = windows().windows_.at(pins[0]);
  // The monitor starts at (1920, 0) with scale 1.5, so the pin lands at 1920 + 100 * 1.5 = 2070
  // and 50 * 1.5 = 75.
  EXPECT_EQ(pin.physical_position, (std::pair{2070, 75}));
  // The selection measures 10 by 8, and both sides are raised to 40, so a tiny pin's window is
  // larger than its image.
  EXPECT_EQ(pin.attributes.width, 40);
  EXPECT_EQ(pin.attributes.height, 40);
  EXPECT_EQ(pin.attributes.title, "Pictavo Pin");
  EXPECT_TRUE(pin.visible);
  EXPECT_EQ(pin.focus_count, 1);
  EXPECT_THAT(pins[0], ::testing::MatchesRegex("pin-[0-9a-f]{32}"));
  // The image keeps its pixel size: 15 × 12 physical pixels at scale 1.5.
  auto info = Json::parse(call(pins[0], "get_pin_info").json);
  EXPECT_EQ(info["width"], 15);
  EXPECT_EQ(info["height"], 12);
}

TEST(PinPosition, TruncatesTowardZeroAndClamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    CssRect rect;
    PinOrigin origin;
    std::pair<std::int32_t, std::int32_t> expected;
  } cases[] = {
      {{100, 50, 1, 1}, {1920, 0, 1.5}, {2070, 75}},
      {{100, 50, 1, 1}, {1920, 0, 1.25}, {2045, 62}},
      {{-0.9, -1.5, 1, 1}, {0, 0, 1}, {0, -1}},
      {{nan, 1e12, 1, 1}, {0, 0, 1}, {0, std::numeric_limits<std::int32_t>::max()}},
  };
  for (const Case& c : cases) {
    // Fractions are cut off here, whereas selection edges are rounded: 50 * 1.25 = 62.5 gives 62,
    // -0.9 gives 0 and -1.5 gives -1. Not-a-number becomes 0, and a value beyond 32 bits stops at
    // the largest integer.
    EXPECT_EQ(pin_position(c.rect, c.origin), c.expected) << c.rect.x << "," << c.rect.y;
  }
}

class PinTest : public FinishTest {
 protected:
  // Finishes a fresh session with "pin"; answers the new pin's label.
  std::string make_pin(const std::string& rect) {
    // The label is random, so the new pin is found by comparing the labels from before and after.
    auto before = pin_labels();
    (*app().capture.frames.lock())
        ->emplace("overlay-0", Frame{gradient(100, 60), {}, 1, 0, 0, 100, 60, true});
    // The previous pin closed this overlay, so a second call has to open it again. On the first
    // call the fixture's window and frame are still in place, and emplace leaves that frame as it
    // is.
    if (!windows().exists("overlay-0")) open_window("overlay-0");
    // EXPECT is used because ASSERT cannot return from a function that has a result. If no pin
    // appears, the empty label tells the caller.
    EXPECT_TRUE(finish("overlay-0", rect, "pin").ok);
    for (auto& label : pin_labels()) {
      if (std::ranges::find(before, label) == before.end()) return label;
    }
    return "";
  }
};

TEST_F(PinTest, PinsAreIndependent) {
  std::string first = make_pin("[0,0,20,10]");
  std::string second = make_pin("[5,5,50,30]");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(Json::parse(call(second, "get_pin_info").json)["width"], 50);

  EXPECT_TRUE(call(first, "close_pin").ok);
  // Closing the first pin must neither close the second nor drop its image, which is read again
  // below.
  EXPECT_EQ(pin_labels(), std::vector<std::string>{second});
  EXPECT_EQ(error_of(call(first, "get_pin_info")), "Pin not found");
  // Pin actions take their arguments from the request body, unlike finish_capture, which reads
  // them from the x-args header.
  auto copied = call(second, "pin_action", R"({"action":"copy"})");
  EXPECT_TRUE(copied.ok) << copied.json;
  EXPECT_EQ(clipboard().image->width, 50u);
}

TEST_F(PinTest, ActionsOnAPin) {
  Settings settings = current_settings(app());
  // Switched on to show that the setting does not reach pins: copying from a pin adds no history
  // item even now.
  settings.autoSaveCopies = true;
  **app().settings.lock() = settings;
  std::string pin = make_pin("[0,0,20,10]");

  EXPECT_EQ(error_of(call(pin, "pin_action", R"({"action":"print"})")), "Unknown pin action");
  EXPECT_EQ(error_of(call("pin-none", "pin_action", R"({"action":"copy"})")), "Pin not found");

  ASSERT_TRUE(call(pin, "pin_action", R"({"action":"copy"})").ok);
  // Neither making the pin nor copying it recorded anything. Saving, below, does, which also
  // proves that this is the right file to look for.
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "history.json"));  // no history item

  ASSERT_TRUE(call(pin, "pin_action", R"({"action":"save"})").ok);
  EXPECT_TRUE(std::filesystem::exists(data_folder() / "history.json"));

  // Done last, since the actions above need this lock. Copying has to fail without the pin's
  // image, but closing must still work or the user would be stuck with the window.
  poison(app().capture.pins);
  EXPECT_EQ(error_of(call(pin, "pin_action", R"({"action":"copy"})")), "Pin lock poisoned");
  EXPECT_TRUE(call(pin, "close_pin").ok);  // the window still goes
  EXPECT_TRUE(pin_labels().empty());
}

}  // namespace
}  // namespace pictavo::testing
