#pragma once
// An overlay window that paints its backdrop, the frozen frame dimmed as its page first draws
// it, instead of its web view until the page has drawn. The backdrop is held where the
// window's own pixels are (an X pixmap on X11), so that painting it is a copy within the
// display server.
#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <string>

#include "lib/rgba_image.h"

namespace pictavo::overlay_backdrop {

// Has `window` draw its backdrop, while it has one, in place of its child.
void prepare(GtkWidget* window);

// Gives `window` its backdrop from `frame`, which has the window's size in device pixels and
// holds all its pixels (the window service checks both before).
std::expected<void, std::string> attach(GtkWidget* window, const RgbaImage& frame,
                                        std::uint8_t dim);

bool attached(GtkWidget* window);

// Drops the backdrop: the window draws its child again.
void detach(GtkWidget* window);

}  // namespace pictavo::overlay_backdrop
