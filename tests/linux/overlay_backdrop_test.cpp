// An overlay shows its frame as its window's own picture, dimmed as its page dims it, from
// the moment it is placed until its page has drawn; read back off a real X screen. Input
// that comes meanwhile reaches the page after.
#include "platform/linux/overlay_backdrop.h"

#include <gmock/gmock.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "lib/app.h"
#include "page_lines.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/webkit_windows.h"

// After GTK and gtest: Xlib defines macros that clash with C++ names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pictavo {
namespace {

constexpr PhysicalRect kMonitor{310, 220, 64, 32};  // clear of other tests' windows at 0, 0

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

class WebViewBackdropTest : public pictavo::testing::WebViewAppTest {
 protected:
  void SetUp() override {
    WebViewAppTest::SetUp();
    if (IsSkipped()) return;
    display_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(display_);
  }

  // A label that names no overlay page, so that no page asks to be shown meanwhile.
  void open_overlay(const std::string& label) {
    WindowAttributes attributes;
    attributes.label = label;
    attributes.overlay = true;
    attributes.visible = false;
    attributes.decorations = false;
    attributes.physical_rect = kMonitor;
    ASSERT_TRUE(app_->windows().create(attributes));
    ASSERT_TRUE(app_->windows().set_physical_rect(label, kMonitor));
  }

  // The screen's pixel, 0xRRGGBB.
  unsigned long screen_pixel(int x, int y) {
    XImage* image = XGetImage(display_.get(), DefaultRootWindow(display_.get()), x, y, 1, 1,
                              AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
  }

  // Runs the GTK loop until `done`, for at most 10 s.
  bool loop_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return done();
  }

  std::unique_ptr<Display, DisplayClose> display_;
};

TEST_F(WebViewBackdropTest, TheDimmedFrameShowsUntilThePageTakesOver) {
  open_overlay("backdrop");
  wait_for_line("page settings ready");
  // Red follows x, green follows y, blue is fixed: a pixel off shows.
  RgbaImage frame{64, 32, PixelBytes(64 * 32 * 4)};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      std::uint8_t* p = &frame.pixels[(y * 64 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 8);
      p[2] = 200;
      p[3] = 255;
    }
  }
  auto dimmed = [](unsigned v) { return (v * 166 + 127) / 255; };
  auto expected = [&](int x, int y) {
    return (dimmed(static_cast<unsigned>(x) * 4) << 16) |
           (dimmed(static_cast<unsigned>(y) * 8) << 8) | dimmed(200);
  };
  ASSERT_TRUE(app_->windows().prepare_backdrop("backdrop", frame, 89));
  ASSERT_TRUE(app_->windows().show_backdrop("backdrop"));
  EXPECT_TRUE(*app_->windows().is_visible("backdrop"));

  const int corners[][2] = {{0, 0}, {63, 0}, {0, 31}, {63, 31}, {17, 9}};
  EXPECT_TRUE(loop_until([&] {
    for (const auto& corner : corners) {
      if (screen_pixel(kMonitor.x + corner[0], kMonitor.y + corner[1]) !=
          expected(corner[0], corner[1])) {
        return false;
      }
    }
    return true;
  })) << std::hex
      << screen_pixel(kMonitor.x + 17, kMonitor.y + 9) << " instead of " << expected(17, 9);

  // A second show hands the window to its page, which draws something else there.
  ASSERT_TRUE(app_->windows().show("backdrop"));
  EXPECT_TRUE(
      loop_until([&] { return screen_pixel(kMonitor.x + 17, kMonitor.y + 9) != expected(17, 9); }));
}

TEST_F(WebViewBackdropTest, InputWhileTheBackdropShowsReachesThePageOnceItTakesOver) {
  open_overlay("backdrop");
  wait_for_line("page settings ready");
  // The page reports what it saw, in the order it saw it, once it has seen three events.
  app_->windows().evaluate("backdrop", R"JS(
    const pointer = [];
    const keys = [];
    const report = () => {
      if (pointer.length + keys.length === 3) {
        Pictavo.logInfo(`input ${pointer.join('; ')} | ${keys.join('; ')}`);
      }
    };
    for (const type of ['pointerdown', 'pointerup']) {
      window.addEventListener(type, (e) => {
        pointer.push(`${e.type} ${e.clientX},${e.clientY}`);
        report();
      });
    }
    window.addEventListener('keydown', (e) => {
      keys.push(e.key);
      report();
    });
    Pictavo.logInfo('listening');
  )JS");
  wait_for_line("listening");
  RgbaImage frame{64, 32, PixelBytes(64 * 32 * 4, 255)};
  ASSERT_TRUE(app_->windows().prepare_backdrop("backdrop", frame, 89));
  ASSERT_TRUE(app_->windows().show_backdrop("backdrop"));
  ASSERT_TRUE(app_->windows().focus("backdrop"));
  ASSERT_TRUE(loop_until([&] { return screen_pixel(kMonitor.x + 5, kMonitor.y + 5) == 0xa6a6a6; }));

  // A click at (20, 10) in the window and the A key, as a person might while the page loads.
  Display* x = display_.get();
  const KeyCode a = XKeysymToKeycode(x, XK_a);
  XTestFakeMotionEvent(x, -1, kMonitor.x + 20, kMonitor.y + 10, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XTestFakeKeyEvent(x, a, True, CurrentTime);
  XTestFakeKeyEvent(x, a, False, CurrentTime);
  XSync(x, False);
  auto& windows = static_cast<WebKitWindows&>(app_->windows());
  GtkWidget* window = GTK_WIDGET(windows.gtk_window("backdrop"));
  ASSERT_TRUE(loop_until([&] { return overlay_backdrop::held_events(window) >= 4; }))
      << overlay_backdrop::held_events(window) << " events held";
  for (const std::string& line : page_lines_) EXPECT_FALSE(line.starts_with("input ")) << line;

  ASSERT_TRUE(app_->windows().show("backdrop"));
  // WebKit sends the pointer's events and the keys on their own: a key handed on with them
  // may overtake them.
  EXPECT_EQ(wait_for_line("input "), "input pointerdown 20,10; pointerup 20,10 | a");
  EXPECT_EQ(overlay_backdrop::held_events(window), 0u);
}

TEST_F(WebViewBackdropTest, OnlyAFrameOfTheMonitorsSizeGoesUp) {
  open_overlay("backdrop");
  RgbaImage smaller{32, 32, PixelBytes(32 * 32 * 4, 255)};
  auto refused = app_->windows().prepare_backdrop("backdrop", smaller, 89);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a 32x32 frame does not fit a 64x32 overlay");
  EXPECT_EQ(app_->windows().show_backdrop("backdrop").error(), "backdrop has no backdrop to show");
  EXPECT_FALSE(*app_->windows().is_visible("backdrop"));
  RgbaImage torn{64, 32, PixelBytes(16, 255)};
  EXPECT_EQ(app_->windows().prepare_backdrop("backdrop", torn, 89).error(),
            "the frame has no pixels to show");
}

}  // namespace
}  // namespace pictavo
