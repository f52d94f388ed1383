#pragma once
// An overlay window that paints its backdrop, the frozen frame dimmed as its page first draws
// it, instead of its web view until the page has drawn. The backdrop is held where the
// window's own pixels are (an X pixmap on X11), so that painting it is a copy within the
// display server.
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "lib/rgba_image.h"

namespace pictavo::overlay_backdrop {

// Has `window` draw its backdrop, while it has one, in place of its web view `view`, and hold
// the input meant for the view meanwhile.
void prepare(GtkWidget* window, GtkWidget* view);

// Gives `window` its backdrop from `frame`, which has the window's size in device pixels and
// holds all its pixels (the window service checks both before).
std::expected<void, std::string> attach(GtkWidget* window, const RgbaImage& frame,
                                        std::uint8_t dim);

bool attached(GtkWidget* window);

// Drops the backdrop: the window draws its child again, and the input that came while it
// showed goes on to the child, in order, from the main loop's next turn.
void detach(GtkWidget* window);

// How many input events wait for the window's child.
std::size_t held_events(GtkWidget* window);

}  // namespace pictavo::overlay_backdrop
