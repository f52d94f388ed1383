#pragma once
// Placement helpers shared by the window service's parts.
#include <gtk/gtk.h>

namespace pictavo {

// The scale factor of the monitor a window sits on, at least 1.
double scale_of(GtkWidget* window);
// Moves a window beyond the top-left corner of the desktop by its default size.
void park_off_screen(GtkWidget* window);

}  // namespace pictavo
