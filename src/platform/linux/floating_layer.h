#pragma once
// Windows that stay above the others (toasts, pins) on a Wayland compositor with the
// layer-shell protocol: a toplevel there cannot ask to be kept above, nor place or move
// itself. Such a window goes on the compositor's top layer, anchored to the top-left corner
// of an output; its place is its margins from that corner, and a drag changes them while the
// button is held. Without layer shell (GNOME) the windows stay ordinary toplevels. Main
// thread.
#include <gtk/gtk.h>

#include <optional>

#include "platform/window_service.h"

namespace pictavo::floating_layer {

// Whether a window with these attributes goes on the top layer here.
bool wanted(const WindowAttributes& attributes);
// Makes `window` such a surface, before it is realized: at `attributes.position` (logical
// pixels of the desktop) on the output there, taking the keyboard only where it asks for
// focus (and then when shown or clicked), never a toast's. `view` fills the window and gets
// its pointer events.
void prepare(GtkWindow* window, GtkWidget* view, const WindowAttributes& attributes);
bool is_floating(GtkWindow* window);
// Puts the window's top-left corner at a point in physical desktop pixels, on the output
// holding it.
void move_to(GtkWindow* window, int x, int y);
// The window's place and size in physical desktop pixels.
PhysicalRect rect_of(GtkWindow* window);
// While the first button stays down, the window follows the pointer: the point pressed keeps
// its place under it.
void start_drag(GtkWindow* window);

}  // namespace pictavo::floating_layer
