/*
 * Turns the program's own layer, edge, margin and keyboard types into gtk-layer-shell calls and
 * keeps no state itself: each setting lives with the window. init comes first, because the setters
 * act on the layer surface it makes of the window. find_monitor supplies the pointer set_monitor
 * takes, and paint_now goes below the library to the Wayland surface.
 */
#include "platform/linux/layer_shell.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

#include <string>

namespace pictavo::layer_shell {
namespace {

GtkLayerShellLayer layer_of(Layer layer) {
  return layer == Layer::overlay ? GTK_LAYER_SHELL_LAYER_OVERLAY : GTK_LAYER_SHELL_LAYER_TOP;
}

GtkLayerShellKeyboardMode mode_of(Keyboard mode) {
  switch (mode) {
    case Keyboard::exclusive:
      return GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE;
    case Keyboard::on_demand:
      return GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND;
    case Keyboard::none:
      break;
  }
  // Also reached by a value outside the enumerators, which therefore never grabs the keyboard.
  return GTK_LAYER_SHELL_KEYBOARD_MODE_NONE;
}

}  // namespace

bool supported() { return gtk_layer_is_supported(); }

void init(GtkWindow* window, Layer layer, std::string_view name_space) {
  gtk_layer_init_for_window(window);
  gtk_layer_set_layer(window, layer_of(layer));
  // The copy adds the terminating null that a string_view does not promise.
  gtk_layer_set_namespace(window, std::string(name_space).c_str());
  gtk_layer_set_exclusive_zone(window, -1);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

void set_anchors(GtkWindow* window, Edges edges) {
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, edges.left);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, edges.right);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, edges.top);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, edges.bottom);
}

void set_margins(GtkWindow* window, Margins margins) {
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, margins.left);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, margins.right);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, margins.top);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, margins.bottom);
}

void set_keyboard(GtkWindow* window, Keyboard mode) {
  gtk_layer_set_keyboard_mode(window, mode_of(mode));
}

void set_monitor(GtkWindow* window, GdkMonitor* monitor) {
  // Setting the same monitor again is skipped, since a mapped window could be mapped anew for
  // nothing.
  if (gtk_layer_get_monitor(window) != monitor) gtk_layer_set_monitor(window, monitor);
}

void paint_now(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // There is no GDK window until the widget is realized.
  if (gdk_window == nullptr || !GDK_IS_WAYLAND_WINDOW(gdk_window)) return;
  // Invalidates the whole window; without that, process_updates may find nothing to paint.
  gtk_widget_queue_draw(GTK_WIDGET(window));
  // The one way to paint outside the frame clock, which waits for the callback.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(gdk_window, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (wl_surface* surface = gdk_wayland_window_get_wl_surface(gdk_window)) {
    // Layer-surface state such as margins is applied on a commit, so one is made even if painting
    // sent none.
    wl_surface_commit(surface);
  }
}

GdkMonitor* find_monitor(GdkDisplay* display, const PhysicalRect& rect, std::string_view name) {
  GdkMonitor* named = nullptr;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK's geometry is logical: 1280x720 at x 1920 with scale 2 matches a rect of 2560x1440 at x
    // 3840.
    if (area.x * scale == rect.x && area.y * scale == rect.y && area.width * scale == rect.width &&
        area.height * scale == rect.height) {
      return monitor;
    }
    const char* model = gdk_monitor_get_model(monitor);
    // Only the first model match is kept, and the loop goes on, as a later monitor may still match
    // by geometry.
    if (named == nullptr && !name.empty() && model != nullptr && name == model) named = monitor;
  }
  return named;
}

}  // namespace pictavo::layer_shell
