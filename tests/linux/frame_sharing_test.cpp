// Frames published into shared memory reach a real page through the web-process extension.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>

#include "lib/app.h"
#include "lib/page_bundle.h"
#include "lib/startup.h"
#include "page_lines.h"
#include "platform/linux/frame_shm.h"
#include "platform/linux/linux_platform.h"

namespace pictavo {
namespace {

using Json = nlohmann::json;

// The same hash in the page: proves a large frame arrived byte for byte.
constexpr const char* kPageHash = R"JS(
  const fnv = (buffer) => {
    let h = 0x811c9dc5;
    for (const b of new Uint8Array(buffer)) h = Math.imul(h ^ b, 0x01000193) >>> 0;
    return h;
  };
)JS";

// FNV-1a in 32 bits, which has to stay in step with kPageHash: the unsigned multiplication wraps
// here just as Math.imul with >>> 0 does in the page. No bytes give 0x811c9dc5, and the single
// byte 0x61 gives 0xe40c292c.
std::uint32_t fnv(std::span<const std::uint8_t> bytes) {
  std::uint32_t h = 0x811c9dc5;
  for (auto b : bytes) h = (h ^ b) * 0x01000193;
  return h;
}

// Repeatable pseudo-random bytes from a linear congruential generator with a fixed seed, so a
// failure can be reproduced. Bits 16 to 23 of the state are used because the lowest bits of such a
// generator repeat after a few steps. The first state is 3554416254, which gives the byte 220.
RgbaImage noise(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, PixelBytes(std::size_t{width} * height * 4)};
  std::uint32_t state = 12345;
  for (auto& byte : image.pixels) {
    state = state * 1103515245 + 12345;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return image;
}

class WebViewFrameSharingTest : public pictavo::testing::WebViewAppTest {
 protected:
  void SetUp() override {
    WebViewAppTest::SetUp();
    // The base class may have skipped or failed, and its return does not end this function;
    // without this check app_ would be used regardless.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(app_->platform.frame_sharing) << "the web extension was not installed";
    WindowAttributes attributes;
    attributes.label = "settings";
    ASSERT_TRUE(app_->windows().create(attributes));
    // Scripts sent by in_page call the page's own Pictavo object, so the tests wait until the page
    // reports itself ready.
    wait_for_line("page settings ready");
  }

  void TearDown() override {
    // Named shared memory outlives the process until it is unlinked.
    for (auto& name : raw_objects_) shm_unlink(name.c_str());
    WebViewAppTest::TearDown();
  }

  FrameSharing& sharing() { return *app_->platform.frame_sharing; }

  // Runs the body of an async function in the page; answers what it returned.
  Json in_page(const std::string& body) {
    // The number keeps one probe's answer apart from another's, and the trailing space stops
    // "result1 " from matching the line of "result10 ".
    std::string tag = fmt::format("result{} ", ++probes_);
    // The answer travels back as a log line: the tag, then JSON, or the tag, then "failed" and the
    // error. A body that returns nothing yields undefined, which JSON cannot express, so it is
    // turned into null. The hash helper goes in front of the body for scripts that need it.
    app_->windows().evaluate(
        "settings", fmt::format("(async () => {{ {} {} }})().then("
                                "(r) => Pictavo.logInfo('{}' + JSON.stringify(r ?? null)),"
                                "(e) => Pictavo.logInfo('{}failed ' + Pictavo.errorText(e)));",
                                kPageHash, body, tag, tag));
    std::string line = wait_for_line(tag);
    if (line.empty() || line.starts_with(tag + "failed")) {
      // The null value returned next looks like a page that answered null, so the failure has to
      // be recorded here.
      ADD_FAILURE() << line;
      return {};
    }
    return Json::parse(line.substr(tag.size()));
  }

  // An object under this process's names, written the way a broken writer might.
  void write_raw(const std::string& label, const std::string& bytes, mode_t mode) {
    std::string name = frame_shm::name_prefix(geteuid(), getpid()) + label;
    int fd = shm_open(name.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // Noted before the remaining assertions, so that TearDown unlinks the object even if one of
    // them ends this helper early.
    raw_objects_.push_back(name);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Sets the exact mode, since the umask may remove bits from one given to shm_open.
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
  }

  std::vector<std::string> raw_objects_;
  int probes_ = 0;
};

TEST_F(WebViewFrameSharingTest, PageGetsExactlyThePublishedBytes) {
  RgbaImage small{3, 2, {}};
  // Colour bytes are ten times their index, at most 220, and every fourth byte is an opaque alpha.
  // Partial alpha could change the colours on their way through the canvas, which would spoil the
  // exact comparison of "drawn".
  for (int i = 0; i < 24; ++i)
    small.pixels.push_back(static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 10));
  RgbaImage large = noise(1920, 1080);
  ASSERT_TRUE(sharing().publish("overlay-0", small));
  ASSERT_TRUE(sharing().publish("overlay-1", large));

  Json got = in_page(R"JS(
    const small = window.__pictavoReadFrame('overlay-0');
    const large = window.__pictavoReadFrame('overlay-1');
    // No frame is stored for the image scheme: this canvas can only come through the extension.
    const canvas = await Pictavo.loadFrame('frame/overlay-0', 3, 2);
    const drawn = canvas.getContext('2d').getImageData(0, 0, 3, 2).data;
    return {
      small: [small.width, small.height, Array.from(new Uint8Array(small.pixels))],
      large: [large.width, large.height, large.pixels.byteLength, fnv(large.pixels)],
      drawn: Array.from(drawn),
    };
  )JS");
  std::vector<int> small_bytes(small.pixels.begin(), small.pixels.end());
  EXPECT_EQ(got["small"], Json::array({3, 2, small_bytes}));
  // The 1920 x 1080 x 4 = 8294400 bytes are compared by length and hash, which spares the log a
  // line holding them all.
  EXPECT_EQ(got["large"], Json::array({1920, 1080, large.pixels.size(), fnv(large.pixels)}));
  EXPECT_EQ(got["drawn"], Json(small_bytes));

  // Publishing a label again replaces its frame.
  ASSERT_TRUE(sharing().publish("overlay-0", RgbaImage{1, 1, {9, 8, 7, 6}}));
  // The new frame is smaller than the old one, so the four bytes also show that nothing of the
  // earlier 24 is left over.
  EXPECT_EQ(in_page(R"JS(
    const f = window.__pictavoReadFrame('overlay-0');
    return [f.width, f.height, Array.from(new Uint8Array(f.pixels))];
  )JS"),
            Json::parse("[1, 1, [9, 8, 7, 6]]"));
}

TEST_F(WebViewFrameSharingTest, MissingForeignOrBrokenFramesAreNull) {
  ASSERT_TRUE(sharing().publish("overlay-0", RgbaImage{1, 1, {1, 2, 3, 4}}));
  std::string header(frame_shm::kPixelOffset, '\0');
  // A 2 x 2 frame needs 2 x 2 x 4 = 16 pixel bytes after the header. The objects below vary this
  // one: "short" lacks the last byte, and "readable-by-others" has the contents of "whole" and
  // differs in its mode alone.
  frame_shm::Header good{{}, 2, 2};
  std::copy(std::begin(frame_shm::kMagic), std::end(frame_shm::kMagic), good.magic);
  std::memcpy(header.data(), &good, sizeof good);
  std::string bad_magic = header;
  bad_magic[0] = 'X';
  write_raw("whole", header + std::string(16, 'p'), 0600);  // the control: readable
  write_raw("bad-magic", bad_magic + std::string(16, 'p'), 0600);
  write_raw("short", header + std::string(15, 'p'), 0600);
  write_raw("empty", "", 0600);
  write_raw("readable-by-others", header + std::string(16, 'p'), 0644);

  Json got = in_page(R"JS(
    const read = (label) => {
      const f = window.__pictavoReadFrame(label);
      return f === null ? null : f.pixels.byteLength;
    };
    return Object.fromEntries(['overlay-0', 'whole', 'overlay-9', '', '../overlay-0',
      'overlay-0/x', 'overlay 0', 'x'.repeat(65), 'bad-magic', 'short', 'empty',
      'readable-by-others'].map((label) => [label, read(label)]));
  )JS");
  EXPECT_EQ(got["overlay-0"], 4);
  EXPECT_EQ(got["whole"], 16);
  // Goes through what the page returned, so a label added to the script is expected to be null
  // unless it is excepted here.
  for (auto& [label, value] : got.items()) {
    if (label != "overlay-0" && label != "whole") {
      EXPECT_TRUE(value.is_null()) << label;
    }
  }

  sharing().withdraw_all();
  EXPECT_TRUE(in_page("return window.__pictavoReadFrame('overlay-0');").is_null());
}

TEST_F(WebViewFrameSharingTest, ThePageLeavesItsImageForTheProgramOnce) {
  // The byte pattern repeats every 251 bytes, which does not divide a row of 7680, so neighbouring
  // rows differ and a shifted row would change the hash. Among the refused calls, the Uint16Array
  // has the right length in bytes but the wrong element type, the 1079 rows do not match the
  // pixels given, and the last passes a bare buffer instead of a typed array.
  Json written = in_page(R"JS(
    const pixels = new Uint8Array(1920 * 1080 * 4).map((_, i) => (i * 7) % 251);
    const write = (...args) => window.__pictavoWriteImage(...args);
    return {
      ok: write('overlay-0', 1920, 1080, pixels),
      hash: fnv(pixels.buffer),
      refused: [
        write('../overlay-0', 1920, 1080, pixels),
        write('overlay-1', 1920, 1079, pixels),
        write('overlay-1', 0, 0, new Uint8Array(0)),
        write('overlay-1', 1920, 1080, new Uint16Array(1920 * 1080 * 2)),
        write('overlay-1', 1920, 1080, pixels.buffer),
      ],
    };
  )JS");
  EXPECT_EQ(written["ok"], true);
  EXPECT_EQ(written["refused"], Json::parse("[false, false, false, false, false]"));

  auto taken = sharing().open_page_image("overlay-0");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->width, 1920u);
  EXPECT_EQ(taken->height, 1080u);
  std::vector<std::uint8_t> pixels(std::size_t{1920} * 1080 * 4);
  ASSERT_TRUE(taken->read_rows(0, pixels.size(), 1, pixels.data(), pixels.size()));
  EXPECT_EQ(Json(fnv(pixels)), written["hash"]);
  // The first opening used the image up, so a second finds nothing. The other label shows that the
  // refused writes left no image behind.
  EXPECT_FALSE(sharing().open_page_image("overlay-0"));
  EXPECT_FALSE(sharing().open_page_image("overlay-1"));

  // An image its page never handed in goes with the session's frames.
  ASSERT_TRUE(sharing().publish("overlay-0", RgbaImage{1, 1, {1, 2, 3, 4}}));
  EXPECT_EQ(in_page("return window.__pictavoWriteImage('overlay-0', 1, 1, new Uint8Array(4));"),
            true);
  // The image written just above has not been opened yet, so the refusal that follows comes from
  // the withdrawal and not from an earlier reader.
  sharing().withdraw_all();
  EXPECT_FALSE(sharing().open_page_image("overlay-0"));
}

}  // namespace
}  // namespace pictavo
