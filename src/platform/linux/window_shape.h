#pragma once
// Transparent windows on a screen without a compositing manager: their clear pixels show
// black, so the window is cut to what its page draws.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pictavo {

// Once the page has loaded, and whenever compositing starts or stops, cuts `window` to the
// page's element marked data-window-shape (a rounded rectangle) while the screen is not
// composited, and gives it back its whole area when it is.
void shape_when_uncomposited(GtkWidget* window, WebKitWebView* view);

// The region of a w × h rectangle at (x, y) with corners of the given radius, row by row.
cairo_region_t* rounded_region(int x, int y, int width, int height, double radius);

}  // namespace pictavo
