#pragma once
// cairo's shared memory with the X server. cairo sends images to the server through pools of
// System V shared memory it shares with it (every repaint of a web view's window goes this
// way) and keeps the pools' pages for as long as the connection lives, whatever it has freed.
#include <gdk/gdk.h>

#include <cstddef>
#include <string_view>

namespace pictavo {

// Gives back every pool cairo holds for `display` with nothing in use: the next image sent
// starts a new one. Nothing happens on other displays than X11's.
void release_cairo_shm_pools(GdkDisplay* display);

// The largest System V segment in a /proc/<pid>/maps text, in bytes (0 for none).
std::size_t largest_sysv_segment(std::string_view maps);

}  // namespace pictavo
