#include "platform/linux/cairo_shm_pool.h"

#include <cairo-xlib.h>

#include <algorithm>

#include "lib/whole_file.h"
#include "platform/linux/loader_pages.h"

// After GTK: Xlib defines macros that clash with C++ names.
#include <gdk/gdkx.h>

namespace pictavo {

std::size_t largest_sysv_segment(std::string_view maps) {
  std::size_t largest = 0;
  while (!maps.empty()) {
    const std::size_t end = maps.find('\n');
    const std::string_view line = maps.substr(0, end);
    maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);
    auto entry = maps_entry(line);
    if (!entry || !entry->path.starts_with("/SYSV") || entry->end < entry->start) continue;
    largest = std::max<std::size_t>(largest, entry->end - entry->start);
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
