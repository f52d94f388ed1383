// Screen capture against a private Xvfb with two monitors defined by xrandr.
#include <fmt/format.h>
#include <gmock/gmock.h>

// After gtest: Xlib defines None as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "capture/screen_capture.h"
#include "child_process.h"
#include "platform/linux/x11_screen_capture.h"

namespace pictavo {
namespace {

using testing::run;
using testing::spawn;

// Starts one Xvfb server for the whole suite, splits its screen into two monitors side by side,
// and compares captures with windows drawn at known places. The server and the `display_`
// connection are static and shared by the tests, while `windows_` belongs to a single test. Tests
// draw first and then capture through an object made from the display's name. `TearDown` removes
// the drawn windows so that the next test starts from a bare screen.
class X11CaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Starts between 300 and 499 by process id, so that runs side by side tend to pick different
    // displays, and moves up past numbers whose lock file exists. Process 12345 starts at 445.
    int number = 300 + static_cast<int>(getpid() % 200);
    while (std::filesystem::exists(fmt::format("/tmp/.X{}-lock", number))) ++number;
    display_name_ = fmt::format(":{}", number);
    // The screen is as wide as both monitors together. `-noreset` keeps the server from resetting
    // itself when its last client disconnects.
    xvfb_ = spawn(
        {"Xvfb", display_name_, "-screen", "0", "3840x1080x24", "-nolisten", "tcp", "-noreset"});
    // The server needs a moment before it accepts connections, so this tries for about five
    // seconds.
    for (int i = 0; i < 100 && display_ == nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      display_ = XOpenDisplay(display_name_.c_str());
    }
    ASSERT_NE(display_, nullptr) << "Xvfb did not start";
    // The star makes the monitor primary and is not part of its name. The geometry gives pixels
    // over millimetres for each side, then the offset. The sole output goes to this monitor, so
    // the second one is defined with `none`.
    ASSERT_EQ(run({"xrandr", "-d", display_name_, "--setmonitor", "*LEFT", "1920/508x1080/286+0+0",
                   "screen"}),
              0);
    ASSERT_EQ(run({"xrandr", "-d", display_name_, "--setmonitor", "RIGHT",
                   "1920/508x1080/286+1920+0", "none"}),
              0);
  }

  static void TearDownTestSuite() {
    // Closed while the server still runs, because Xlib by default exits the process when it finds
    // its connection broken.
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    // With the initial -1, `kill` would signal every process this user may signal.
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }

  void TearDown() override {
    for (Window window : windows_) XDestroyWindow(display_, window);
    // Waits until the server has carried out the destroy requests, so the next test's capture
    // cannot still find these windows.
    XSync(display_, False);
  }

  // A solid window; override-redirect ones are never listed as windows of programs.
  Window draw(int x, int y, unsigned width, unsigned height, unsigned long rgb,
              bool override_redirect, const char* title = nullptr) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = rgb;
    attributes.override_redirect = override_redirect;
    // The mask names the two attributes the server is to read. Depth and visual come from the root
    // window, whose 24-bit pixels let `rgb` serve directly as the background value.
    Window window =
        XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    if (title != nullptr) {
      XStoreName(display_, window, title);
      XClassHint hint{const_cast<char*>("probe"), const_cast<char*>("Probe")};
      XSetClassHint(display_, window, &hint);
    }
    // Title and class are set before mapping, so a window manager finds them when it first handles
    // the window. Raising puts later windows on top, which the tests with bars depend on.
    XMapRaised(display_, window);
    windows_.push_back(window);
    // The server paints the background as it maps the window; a window manager maps it a
    // moment later.
    for (int i = 0; i < 500 && !viewable(window); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return window;
  }

  // The query waits for the server's answer, which also sends any requests still buffered.
  // `IsViewable` requires the ancestors to be mapped too, so it holds for a window inside a window
  // manager's frame only once that frame is shown.
  static bool viewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }

  // Assumes rows without padding and coordinates inside the frame. In a frame 1920 wide, (5, 105)
  // starts at byte (105 * 1920 + 5) * 4 = 806420.
  static std::array<std::uint8_t, 4> pixel(const Frame& frame, std::uint32_t x, std::uint32_t y) {
    const auto* p = frame.pixels.pixels.data() + (std::size_t{y} * frame.pixels.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }

  static inline std::string display_name_;
  static inline Display* display_ = nullptr;
  // Stays -1 until the server is spawned, and `TearDownTestSuite` tests for that.
  static inline pid_t xvfb_ = -1;
  std::vector<Window> windows_;
};

TEST_F(X11CaptureTest, ListsTheMonitorsXrandrDefines) {
  auto screen = make_x11_screen_capture(display_name_, 1.0);
  auto monitors = screen->list_monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0].name, "LEFT");
  EXPECT_TRUE((*monitors)[0].is_primary);
  EXPECT_EQ((*monitors)[1].x, 1920);
  EXPECT_EQ((*monitors)[1].width, 1920u);
  EXPECT_EQ((*monitors)[1].height, 1080u);
  EXPECT_FALSE((*monitors)[1].is_primary);
}

TEST_F(X11CaptureTest, EachFrameHoldsItsMonitorsPixels) {
  draw(0, 0, 1920, 1080, 0x204060, true);
  draw(1920, 0, 1920, 1080, 0xc08000, true);
  // Covers columns 1910 to 1929, ten on each monitor. Column 1915 of the left frame and column 5
  // of the right are therefore white, while column 15 of the right shows the background again.
  draw(1910, 100, 20, 10, 0xffffff, true);  // a bar across the seam
  auto screen = make_x11_screen_capture(display_name_, 1.0);
  for (int round = 0; round < 2; ++round) {  // the second round reuses the segments
    auto frames = capture_monitors(*screen, CaptureMode::Area);
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), 2u);
    const Frame& left = (*frames)[0];
    const Frame& right = (*frames)[1];
    EXPECT_EQ(left.pixels.width, 1920u);
    EXPECT_EQ(left.pixels.pixels.size(), 1920u * 1080u * 4u);
    EXPECT_EQ(pixel(left, 5, 5), (std::array<std::uint8_t, 4>{0x20, 0x40, 0x60, 255}));
    EXPECT_EQ(pixel(right, 5, 5), (std::array<std::uint8_t, 4>{0xc0, 0x80, 0x00, 255}));
    EXPECT_EQ(pixel(left, 1915, 105), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(right, 5, 105), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(right, 15, 105), (std::array<std::uint8_t, 4>{0xc0, 0x80, 0x00, 255}));
  }
}

// The monitor is read in bands of rows: rows on either side of a band's edge, and the last
// rows, which the last band reads from the bottom up, each land where they are on screen.
TEST_F(X11CaptureTest, EveryRowLandsWhereTheScreenShowsIt) {
  draw(1920, 0, 1920, 1080, 0x000000, true);
  // Each bar is one row high with its own colour, so a row that is shifted, swapped or repeated
  // shows the wrong one. Rows not listed keep the black of the window behind.
  const std::map<std::uint32_t, unsigned long> bars = {
      {0, 0x102030},   {1, 0x405060},   {135, 0x708090},  {136, 0xa0b0c0},
      {137, 0xd0e0f0}, {900, 0x112233}, {1078, 0x445566}, {1079, 0x778899}};
  for (auto [y, rgb] : bars) draw(1920, static_cast<int>(y), 1920, 1, rgb, true);
  auto screen = make_x11_screen_capture(display_name_, 1.0);
  auto frames = capture_monitors(*screen, CaptureMode::Area);
  ASSERT_TRUE(frames) << frames.error();
  const Frame& right = (*frames)[1];
  // Both end columns are compared, so a row that is only partly right fails as well. The
  // assertions stop at the first bad row instead of reporting up to 1080 of them.
  for (std::uint32_t y = 0; y < 1080; ++y) {
    const unsigned long rgb = bars.contains(y) ? bars.at(y) : 0;
    const std::array<std::uint8_t, 4> expected = {static_cast<std::uint8_t>(rgb >> 16),
                                                  static_cast<std::uint8_t>(rgb >> 8),
                                                  static_cast<std::uint8_t>(rgb), 255};
    ASSERT_EQ(pixel(right, 0, y), expected) << "row " << y;
    ASSERT_EQ(pixel(right, 1919, y), expected) << "row " << y;
  }
}

TEST_F(X11CaptureTest, WindowModeListsAWindowOnEachMonitorItTouches) {
  // Spans columns 1800 to 2199. That leaves 120 columns on the left monitor and 280 on the right,
  // where the clipped part starts at 0 in that monitor's own coordinates.
  draw(1800, 200, 400, 300, 0x00ff00, false, "Straddler");
  draw(100, 100, 50, 50, 0x0000ff, true);  // override-redirect: not a program's window
  auto screen = make_x11_screen_capture(display_name_, 1.0);
  auto frames = capture_monitors(*screen, CaptureMode::Window);
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ((*frames)[0].windows.size(), 1u);
  const WindowRect& on_left = (*frames)[0].windows[0];
  EXPECT_EQ(on_left.title, "Straddler");
  EXPECT_EQ(on_left.app_name, "Probe");
  EXPECT_DOUBLE_EQ(on_left.x, 1800);
  EXPECT_DOUBLE_EQ(on_left.w, 120);
  EXPECT_DOUBLE_EQ(on_left.h, 300);
  ASSERT_EQ((*frames)[1].windows.size(), 1u);
  EXPECT_DOUBLE_EQ((*frames)[1].windows[0].x, 0);
  EXPECT_DOUBLE_EQ((*frames)[1].windows[0].w, 280);
}

// Any program can put anything into its own windows' properties; listing them must
// neither crash nor hand on text that is not UTF-8.
TEST_F(X11CaptureTest, HostileWindowPropertiesAreReadByTheirTypeAndFormat) {
  // `items` counts elements of `format` bits, not bytes.
  auto set = [&](Window window, const char* name, Atom type, int format, const void* data,
                 int items) {
    XChangeProperty(display_, window, XInternAtom(display_, name, False), type, format,
                    PropModeReplace, static_cast<const unsigned char*>(data), items);
  };
  Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);

  Window latin1 = draw(100, 100, 200, 150, 0x808080, false);
  // `sizeof` includes the NUL that ends the literal, which closes the second string. The byte 0xE9
  // is Latin-1 and not valid UTF-8 here.
  const char wm_class[] = "caf\xE9\0Caf\xE9";  // name and class, each ended by a NUL
  set(latin1, "WM_CLASS", XA_STRING, 8, wm_class, sizeof wm_class);
  set(latin1, "_NET_WM_NAME", utf8, 8, "Caf\xE9 menu", 9);

  // A process id of 4,000,000 bytes rather than one 32-bit number.
  Window huge_pid = draw(400, 100, 200, 150, 0x808080, false);
  XStoreName(display_, huge_pid, "Huge pid");
  std::string bytes(4'000'000, '\x7f');
  set(huge_pid, "_NET_WM_PID", XA_CARDINAL, 8, bytes.data(), static_cast<int>(bytes.size()));

  // Right names, wrong formats: each counts as absent.
  Window wrong = draw(700, 100, 200, 150, 0x808080, false);
  XStoreName(display_, wrong, "Plain name");
  // Xlib takes format 32 data as an array of `long`, even where `long` has 64 bits.
  const long word = 0x41414141;
  set(wrong, "_NET_WM_NAME", utf8, 32, &word, 1);
  // Applied as 50 pixels on each side, these would move the window to x 650 and widen it to 300.
  // The checks at the end expect 700 and 200.
  const unsigned char extents[] = {50, 50, 50, 50};
  set(wrong, "_NET_FRAME_EXTENTS", XA_CARDINAL, 8, extents, 4);
  // The capture must find the properties already in place, so the buffered requests are sent and
  // completed first.
  XSync(display_, False);

  auto screen = make_x11_screen_capture(display_name_, 1.0);
  auto frames = capture_monitors(*screen, CaptureMode::Window);
  ASSERT_TRUE(frames) << frames.error();
  const auto& listed = (*frames)[0].windows;
  // Returns a pointer into `frames`, valid as long as that result lives, or null when no window
  // has the title.
  auto find = [&](const std::string& title) {
    auto found = std::ranges::find(listed, title, &WindowRect::title);
    return found == listed.end() ? nullptr : &*found;
  };
  // The invalid byte is expected back as U+FFFD with the text around it kept. The application name
  // comes from the second string of `WM_CLASS`, the one with the capital C.
  const WindowRect* cafe = find("Caf\uFFFD menu");
  ASSERT_NE(cafe, nullptr);
  EXPECT_EQ(cafe->app_name, "Caf\uFFFD");
  // The malformed process id must neither drop the window nor make it pass for one of this
  // program's own.
  EXPECT_NE(find("Huge pid"), nullptr);
  const WindowRect* plain = find("Plain name");
  ASSERT_NE(plain, nullptr);
  EXPECT_DOUBLE_EQ(plain->x, 700);
  EXPECT_DOUBLE_EQ(plain->w, 200);
}

TEST_F(X11CaptureTest, EachCaptureReadsTheScaleOfTheMoment) {
  std::atomic<double> scale = 2.0;
  // The scale is passed as a function rather than a number, so a single capture object can see it
  // change between captures.
  auto screen = make_x11_screen_capture(display_name_, [&scale] { return scale.load(); });
  auto frames = capture_monitors(*screen, CaptureMode::Area);
  ASSERT_TRUE(frames);
  EXPECT_DOUBLE_EQ((*frames)[0].scale_factor, 2.0);
  EXPECT_EQ((*frames)[0].pixels.width, 1920u);  // pixels stay physical

  scale = 1.5;  // the user changed the display's scale since
  frames = capture_monitors(*screen, CaptureMode::Area);
  ASSERT_TRUE(frames);
  EXPECT_DOUBLE_EQ((*frames)[0].scale_factor, 1.5);
}

TEST_F(X11CaptureTest, UnderAWindowManagerFramesCountAndOwnWindowsDoNot) {
  // The spawned openbox finds its display through this variable, so it must be set first.
  setenv("DISPLAY", display_name_.c_str(), 1);
  pid_t openbox = spawn({"openbox", "--sm-disable"});
  Atom stacking = XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False);
  Window framed = draw(300, 300, 400, 300, 0x00ff00, false, "Framed");
  Window own = draw(800, 300, 200, 200, 0xff0000, false, "Own");
  // A `long` because format 32 properties are handed to Xlib as longs. Carrying this process's id
  // is what should keep the window off the list.
  long pid = getpid();
  XChangeProperty(display_, own, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  auto screen = make_x11_screen_capture(display_name_, 1.0);
  std::vector<WindowRecord> windows;
  for (int i = 0; i < 100; ++i) {  // until openbox manages both and has framed them
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // Until openbox has written the list, the property is missing and `items` stays 0, so the loop
    // keeps waiting.
    XGetWindowProperty(display_, DefaultRootWindow(display_), stacking, 0, 64, False, XA_WINDOW,
                       &type, &format, &items, &left, &data);
    if (data != nullptr) XFree(data);
    if (items >= 2) {
      auto listed = screen->list_windows();
      ASSERT_TRUE(listed);
      windows = *listed;
      // The stacking list can name a window before its frame size is known. A height above the 300
      // that was drawn shows that the title bar is now counted.
      if (!windows.empty() && windows[0].height > 300) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stopped and reaped before the checks below, so that a failing one does not leave openbox
  // running.
  kill(openbox, SIGTERM);
  waitpid(openbox, nullptr, 0);
  (void)framed;
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, "Framed");
  EXPECT_GT(windows[0].height, 300u);  // the title bar belongs to the window
}

}  // namespace
}  // namespace pictavo
