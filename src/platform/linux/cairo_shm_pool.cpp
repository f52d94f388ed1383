#include "platform/linux/cairo_shm_pool.h"

#include <cairo-xlib.h>

#include <algorithm>
#include <charconv>

#include "lib/whole_file.h"

// After GTK: Xlib defines macros that clash with C++ names.
#include <gdk/gdkx.h>

namespace pictavo {

std::size_t largest_sysv_segment(std::string_view maps) {
  std::size_t largest = 0;
  while (!maps.empty()) {
    const std::size_t end = maps.find('\n');
    std::string_view line = maps.substr(0, end);
    maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);
    if (line.find(" /SYSV") == std::string_view::npos) continue;
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || space < dash) {
      continue;
    }
    std::uintptr_t first = 0;
    std::uintptr_t past = 0;
    auto parse = [](std::string_view hex, std::uintptr_t& out) {
      auto [at, error] = std::from_chars(hex.data(), hex.data() + hex.size(), out, 16);
      return error == std::errc() && at == hex.data() + hex.size();
    };
    if (!parse(line.substr(0, dash), first) ||
        !parse(line.substr(dash + 1, space - dash - 1), past) || past < first) {
      continue;
    }
    largest = std::max<std::size_t>(largest, past - first);
  }
  return largest;
}

void release_cairo_shm_pools(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  auto maps = read_whole_file("/proc/self/maps");
  const std::size_t largest = maps ? largest_sysv_segment(*maps) : 0;
  if (largest == 0) return;  // no pool yet

  // cairo gives a pool back only when an image it cannot place in any pool finds it unused.
  // A pool's largest block is an eighth of it, so an image one row taller than an eighth of the
  // largest segment fits none: making it frees the unused pools, and freeing it at once, with
  // the server past its attachment, frees the one made for it. Its pages are written once
  // (cairo clears it) and go with it.
  constexpr int kWidth = 1024;
  constexpr int kMaxRows = 32767;  // X coordinates are 16-bit
  const std::size_t rows = largest / 8 / (kWidth * 4) + 1;
  if (rows > kMaxRows) return;

  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const int screen = DefaultScreen(xdisplay);
  cairo_surface_t* target = cairo_xlib_surface_create(xdisplay, RootWindow(xdisplay, screen),
                                                      DefaultVisual(xdisplay, screen), 1, 1);
  // What cairo counts as processed by the server decides which pools it may let go.
  XSync(xdisplay, False);
  cairo_surface_t* image = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, kWidth,
                                                              static_cast<int>(rows));
  XSync(xdisplay, False);
  cairo_surface_destroy(image);
  cairo_surface_destroy(target);
  XFlush(xdisplay);
}

}  // namespace pictavo
