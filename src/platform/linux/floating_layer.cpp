#include "platform/linux/floating_layer.h"

#include <gdk/gdkwayland.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/layer_shell.h"

namespace pictavo::floating_layer {
namespace {

constexpr const char* kStateKey = "pictavo-floating-layer";

// Where the window sits, kept with it: a layer surface has no position GTK could report.
struct Placement {
  GObjectPtr<GdkMonitor> monitor;
  layer_shell::Margins margins;  // from the monitor's top-left corner, logical pixels
  // The last press of the first button: where in the window, and where the window was.
  double press_x = 0;
  double press_y = 0;
  layer_shell::Margins press_margins;
  bool dragging = false;
};

Placement* placement_of(GtkWindow* window) {
  return static_cast<Placement*>(g_object_get_data(G_OBJECT(window), kStateKey));
}

int scale_of(GdkMonitor* monitor) {
  return monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

void apply(GtkWindow* window, const Placement& placement) {
  layer_shell::set_monitor(window, placement.monitor.get());
  layer_shell::set_margins(window, placement.margins);
}

// The monitor and margins for a point in logical desktop pixels.
void place_logical(GtkWindow* window, Placement& placement, double x, double y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(std::floor(x)),
                                                         static_cast<int>(std::floor(y)));
  GdkRectangle area{};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  placement.monitor.reset(monitor != nullptr ? GDK_MONITOR(g_object_ref(monitor)) : nullptr);
  placement.margins = {static_cast<int>(std::lround(x - area.x)), 0,
                       static_cast<int>(std::lround(y - area.y)), 0};
  apply(window, placement);
}

// A pointer event at (x, y) in the window while the button is held. sway reports it relative
// to where the surface was when the button went down, however the surface moved since (as it
// does for any surface pressed on): the window goes where the pointer has moved since then.
void follow(GtkWindow* window, Placement& placement, double x, double y) {
  layer_shell::Margins wanted = placement.press_margins;
  wanted.left += static_cast<int>(std::lround(x - placement.press_x));
  wanted.top += static_cast<int>(std::lround(y - placement.press_y));
  if (wanted.left == placement.margins.left && wanted.top == placement.margins.top) return;
  placement.margins = wanted;
  layer_shell::set_margins(window, wanted);
  // Sent now rather than at the next frame.
  layer_shell::paint_now(window);
}

// Connected to the web view, ahead of its own handlers: presses are noted, and while a drag
// goes on the pointer's moves are the window's.
gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer window) {
  Placement* placement = placement_of(GTK_WINDOW(window));
  if (placement != nullptr && event->button == GDK_BUTTON_PRIMARY) {
    placement->press_x = event->x;
    placement->press_y = event->y;
    placement->press_margins = placement->margins;
  }
  return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer window) {
  Placement* placement = placement_of(GTK_WINDOW(window));
  if (placement == nullptr || !placement->dragging) return FALSE;
  if ((event->state & GDK_BUTTON1_MASK) == 0) {  // let go where we did not see it
    placement->dragging = false;
    return FALSE;
  }
  follow(GTK_WINDOW(window), *placement, event->x, event->y);
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer window) {
  Placement* placement = placement_of(GTK_WINDOW(window));
  if (placement == nullptr || !placement->dragging || event->button != GDK_BUTTON_PRIMARY) {
    return FALSE;
  }
  follow(GTK_WINDOW(window), *placement, event->x, event->y);
  placement->dragging = false;
  return FALSE;  // the page sees the release too
}

}  // namespace

bool wanted(const WindowAttributes& attributes) {
  if (attributes.overlay || !attributes.always_on_top) return false;
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display) && layer_shell::supported();
}

void prepare(GtkWindow* window, GtkWidget* view, const WindowAttributes& attributes) {
  layer_shell::init(window, layer_shell::Layer::top, "pictavo");
  layer_shell::set_anchors(window, {.left = true, .top = true});
  layer_shell::set_keyboard(
      window, attributes.focus ? layer_shell::Keyboard::on_demand : layer_shell::Keyboard::none);
  auto* placement = new Placement;
  g_object_set_data_full(G_OBJECT(window), kStateKey, placement,
                         [](gpointer data) { delete static_cast<Placement*>(data); });
  if (attributes.position) {
    place_logical(window, *placement, attributes.position->x, attributes.position->y);
  }
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), window);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), window);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), window);
}

bool is_floating(GtkWindow* window) { return placement_of(window) != nullptr; }

void move_to(GtkWindow* window, int x, int y) {
  Placement* placement = placement_of(window);
  if (placement == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = scale_of(monitor);
    const int left = area.x * scale;
    const int top = area.y * scale;
    if (x >= left && x < left + area.width * scale && y >= top && y < top + area.height * scale) {
      placement->monitor.reset(GDK_MONITOR(g_object_ref(monitor)));
      placement->margins = {(x - left) / scale, 0, (y - top) / scale, 0};
      apply(window, *placement);
      return;
    }
  }
  // Off every monitor: the nearest one, as if scale 1.
  place_logical(window, *placement, x, y);
}

PhysicalRect rect_of(GtkWindow* window) {
  Placement* placement = placement_of(window);
  GdkRectangle area{};
  if (placement != nullptr && placement->monitor) {
    gdk_monitor_get_geometry(placement->monitor.get(), &area);
  }
  const int scale = scale_of(placement != nullptr ? placement->monitor.get() : nullptr);
  const layer_shell::Margins margins =
      placement != nullptr ? placement->margins : layer_shell::Margins{};
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  return {(area.x + margins.left) * scale, (area.y + margins.top) * scale, width * scale,
          height * scale};
}

void start_drag(GtkWindow* window) {
  Placement* placement = placement_of(window);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (placement == nullptr || placement->dragging || surface == nullptr) return;
  GdkDevice* pointer = gdk_seat_get_pointer(
      gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window))));
  if (pointer == nullptr) return;
  GdkModifierType state{};
  double x = 0;
  double y = 0;
  gdk_window_get_device_position_double(surface, pointer, &x, &y, &state);
  // The press that asked for the drag may be over already.
  if ((state & GDK_BUTTON1_MASK) == 0) return;
  placement->dragging = true;
  // From the press on: the pointer may have moved while the page asked for the drag.
  follow(window, *placement, x, y);
}

}  // namespace pictavo::floating_layer
