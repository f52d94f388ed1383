#pragma once
// The one place that speaks the layer-shell protocol (through gtk-layer-shell): windows that
// a Wayland compositor puts on a layer of an output, above or below the ordinary windows,
// instead of windows a client could place itself. Every setter but set_margins,
// set_keyboard and set_monitor must be called before the window is realized; those three
// also apply to a mapped window (a new monitor then maps it again).
#include <gtk/gtk.h>

#include <string_view>

#include "platform/window_service.h"

namespace pictavo::layer_shell {

enum class Layer { top, overlay };
enum class Keyboard { none, exclusive, on_demand };

struct Edges {
  bool left = false;
  bool right = false;
  bool top = false;
  bool bottom = false;
};
inline constexpr Edges kAllEdges{true, true, true, true};

// Logical pixels, from each anchored edge inward; negative values push the window out.
struct Margins {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// Whether the compositor offers the protocol (sway, KDE: yes; GNOME: no). Main thread,
// after GTK is initialised.
bool supported();

// Makes `window` a layer surface on `layer`, named `name_space` for the compositor's rules,
// taking no room from other surfaces (exclusive zone -1) and no keyboard until set_keyboard.
void init(GtkWindow* window, Layer layer, std::string_view name_space);
void set_anchors(GtkWindow* window, Edges edges);
void set_margins(GtkWindow* window, Margins margins);
void set_keyboard(GtkWindow* window, Keyboard mode);
// nullptr leaves the choice to the compositor (sway: the output under the pointer).
void set_monitor(GtkWindow* window, GdkMonitor* monitor);
// Paints a mapped window and hands the compositor its new state at once. A surface wholly
// outside its output gets no frame callbacks, so GTK stops painting it and would not send
// new margins that bring it back into sight.
void paint_now(GtkWindow* window);

// GDK's monitor for a monitor record: the one whose geometry in physical pixels is `rect`,
// else the one whose model is `name`; nullptr when none is.
GdkMonitor* find_monitor(GdkDisplay* display, const PhysicalRect& rect, std::string_view name);

}  // namespace pictavo::layer_shell
