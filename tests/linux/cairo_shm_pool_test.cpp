// cairo's shared memory with the X server goes back when nothing uses it, and the next image
// sent still arrives.
#include "platform/linux/cairo_shm_pool.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

// After GTK and gtest: Xlib defines macros that clash with C++ names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace pictavo {
namespace {

TEST(CairoShmPoolTest, LargestSegmentOfAMapsText) {
  struct Case {
    const char* maps;
    std::size_t largest;
  };
  // Sizes are end minus start: 0x7f7a48000000 - 0x7f7a44000000 is 0x4000000, or 64 MiB, which
  // beats the 0x80000, or 512 KiB, of the line after it. The single-line case has no final newline
  // and still has to count. The last text holds a line without a range, one that is not
  // hexadecimal and one whose end lies below its start, where a plain unsigned subtraction would
  // wrap to a huge size; the answer must stay 0.
  const Case cases[] = {
      {"", 0},
      {"7f00-8f00 r-xp 00000000 fe:00 12 /usr/lib/libc.so.6\n", 0},
      {"7f7a44000000-7f7a48000000 rw-s 00000000 00:01 1310734    /SYSV00000000 (deleted)\n"
       "7f7aaaac5000-7f7aaab45000 rw-s 00000000 00:01 1310733    /SYSV00000000 (deleted)\n",
       64u << 20},
      {"7f7aaaac5000-7f7aaab45000 rw-s 00000000 00:01 1 /SYSV00000000 (deleted)", 512u << 10},
      {"nonsense /SYSV\nzz-yy rw-s 0 0 0 /SYSV00000000\n9000-8000 rw-s 0 0 0 /SYSV0\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(largest_sysv_segment(c.maps), c.largest) << c.maps;
}

// The System V segments this process has mapped, by address range.
std::set<std::string> sysv_segments() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> segments;
  for (std::string line; std::getline(maps, line);) {
    // The text before the first space is the address range, so a segment is known by where it is
    // mapped and not by its id.
    if (line.find(" /SYSV") != std::string::npos) segments.insert(line.substr(0, line.find(' ')));
  }
  return segments;
}

// Skips without an X display or its shared memory extension. GoogleTest runs TearDown after a
// skipped SetUp too, so the handles start empty and are tested before being freed. The display is
// GDK's own and is not closed here.
class CairoShmPoolXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      GTEST_SKIP() << "no X display";
    }
    display_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    if (!XShmQueryExtension(display_)) GTEST_SKIP() << "the X server has no shared memory";
    const int screen = DefaultScreen(display_);
    // The depth has to match the default visual handed to cairo below.
    pixmap_ = XCreatePixmap(display_, RootWindow(display_, screen), kWidth, kHeight,
                            static_cast<unsigned>(DefaultDepth(display_, screen)));
    target_ = cairo_xlib_surface_create(display_, pixmap_, DefaultVisual(display_, screen), kWidth,
                                        kHeight);
  }
  void TearDown() override {
    // The surface goes before the pixmap it draws on, as cairo requires.
    if (target_ != nullptr) cairo_surface_destroy(target_);
    if (pixmap_ != 0) XFreePixmap(display_, pixmap_);
  }

  // Repaints part of the pixmap in one colour a few times, as a window's repaints send
  // images of its damaged areas, and waits for the server.
  void repaint(std::uint32_t rgb) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_surface_flush(image);
    auto* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < kHeight; ++y) {
      // The stride counts bytes, so the offset is added before the cast to 32-bit pixels.
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      std::fill(row, row + kWidth, rgb);
    }
    // Tells cairo that the pixels were changed directly, past its own drawing calls.
    cairo_surface_mark_dirty(image);
    for (int i = 0; i < 10; ++i) {
      cairo_t* cr = cairo_create(target_);
      cairo_rectangle(cr, 0, 0, kWidth / 2, kHeight / 2);
      cairo_clip(cr);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(target_);
    }
    cairo_surface_destroy(image);
    XSync(display_, False);
  }

  unsigned long pixel_at(int x, int y) {
    XImage* image = XGetImage(display_, pixmap_, x, y, 1, 1, AllPlanes, ZPixmap);
    // All bits set lies outside the 24-bit mask used below, so a failed read cannot equal a
    // colour.
    if (image == nullptr) return ~0ul;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
  }

  static constexpr int kWidth = 1200;
  static constexpr int kHeight = 1000;
  Display* display_ = nullptr;
  Pixmap pixmap_ = 0;
  cairo_surface_t* target_ = nullptr;
};

TEST_F(CairoShmPoolXTest, PoolsGoBackAndTheNextImageStillArrives) {
  release_cairo_shm_pools(gdk_display_get_default());  // what earlier tests left
  const std::set<std::string> before = sysv_segments();
  repaint(0x3366cc);
  EXPECT_EQ(pixel_at(0, 0), 0x3366cc);
  std::set<std::string> kept = sysv_segments();
  // Leaves the segments that appeared during the repaints; those mapped earlier may belong to
  // something else.
  std::erase_if(kept, [&](const std::string& segment) { return before.contains(segment); });
  // With an empty set the loop below would pass without checking a single segment.
  ASSERT_FALSE(kept.empty()) << "cairo kept no shared memory after the repaints";

  release_cairo_shm_pools(gdk_display_get_default());
  const std::set<std::string> after = sysv_segments();
  for (const std::string& segment : kept) EXPECT_FALSE(after.contains(segment)) << segment;

  // A new colour, so pixels left from the first repaint cannot pass for a delivered image.
  repaint(0xcc6633);
  EXPECT_EQ(pixel_at(0, 0), 0xcc6633);
  // The clip covers x 0 to 599 and y 0 to 499, so this is its far corner.
  EXPECT_EQ(pixel_at(kWidth / 2 - 1, kHeight / 2 - 1), 0xcc6633);
}

}  // namespace
}  // namespace pictavo
