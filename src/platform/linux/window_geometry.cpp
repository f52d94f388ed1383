// Where windows sit: placement in physical pixels, scale factors, the pointer and monitors.
#include "platform/linux/window_geometry.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/linux/floating_layer.h"
#include "platform/linux/overlay_backdrop.h"
#include "platform/linux/webkit_windows.h"

// After GTK: Xlib defines macros that clash with C++ names.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace pictavo {

double scale_of(GtkWidget* window) { return std::max(1, gtk_widget_get_scale_factor(window)); }

// An overlay is mapped at once but parked beyond the top-left corner of the desktop, so its
// page lays out and paints at full size while hidden; showing it is then only a move. A
// window that is mapped late takes hundreds of milliseconds to show its first paint.
// Override-redirect windows may sit off screen: no window manager pulls them back.
void park_off_screen(GtkWidget* window) {
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  gtk_window_move(GTK_WINDOW(window), -width - 64, -height - 64);
}

void WebKitWindows::place_overlay(Window& window) {
  if (!window.placed) {
    placement_->place(GTK_WINDOW(window.window), window.target);
    window.placed = true;
  }
  if (GdkWindow* gdk_window = gtk_widget_get_window(window.window)) gdk_window_raise(gdk_window);
}

std::expected<void, std::string> WebKitWindows::show_impl(const std::string& label) {
  Window* window = &windows_.at(label);
  if (window->overlay) {
    place_overlay(*window);
    overlay_backdrop::detach(window->window);  // the page has drawn
    return {};
  }
  gtk_widget_show(window->window);
  return {};
}

void WebKitWindows::set_physical_rect_impl(const std::string& label, PhysicalRect rect) {
  Window* window = &windows_.at(label);
  GtkWindow* gtk = GTK_WINDOW(window->window);
  if (window->overlay) {
    placement_->retarget(gtk, window->target, rect, window->placed);
    window->target = rect;
    return;
  }
  double scale = scale_of(window->window);
  gtk_window_resize(gtk, static_cast<int>(rect.width / scale),
                    static_cast<int>(rect.height / scale));
  gtk_window_move(gtk, static_cast<int>(rect.x / scale), static_cast<int>(rect.y / scale));
}

void WebKitWindows::resize_impl(const std::string& label, int width, int height) {
  gtk_window_resize(GTK_WINDOW(windows_.at(label).window), width, height);
}

void WebKitWindows::move_physical_impl(const std::string& label, int x, int y) {
  GtkWidget* window = windows_.at(label).window;
  if (floating_layer::is_floating(GTK_WINDOW(window))) {
    return floating_layer::move_to(GTK_WINDOW(window), x, y);
  }
  double scale = scale_of(window);
  gtk_window_move(GTK_WINDOW(window), static_cast<int>(x / scale), static_cast<int>(y / scale));
}

std::optional<PhysicalRect> WebKitWindows::outer_rect_impl(const std::string& label) const {
  const Window& window = windows_.at(label);
  GtkWindow* gtk = GTK_WINDOW(window.window);
  if (floating_layer::is_floating(gtk)) return floating_layer::rect_of(gtk);
  double scale = scale_of(window.window);
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(gtk, &x, &y);
  gtk_window_get_size(gtk, &width, &height);
  PhysicalRect rect{static_cast<int>(x * scale), static_cast<int>(y * scale),
                    static_cast<int>(width * scale), static_cast<int>(height * scale)};
  // GTK reports a popup's new size only once the server has configured it; an overlay's
  // size is what it was given.
  if (window.overlay && window.target.width > 0) {
    rect.width = window.target.width;
    rect.height = window.target.height;
  }
  return rect;
}

void WebKitWindows::start_drag_impl(const std::string& label) {
  const Window& window = windows_.at(label);
  if (floating_layer::is_floating(GTK_WINDOW(window.window))) {
    return floating_layer::start_drag(GTK_WINDOW(window.window));
  }
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(windows_.at(label).window), 1, x, y, GDK_CURRENT_TIME);
}

std::optional<Point> WebKitWindows::pointer_position() const {
  GdkDisplay* display = gdk_display_get_default();
  // Wayland tells a client where the pointer is only over its own windows: GDK would answer
  // a stale point. The screen service marks the output the compositor has focused primary.
  if (display == nullptr || GDK_IS_WAYLAND_DISPLAY(display)) return std::nullopt;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return std::nullopt;
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  double scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return Point{x * scale, y * scale};
}

std::optional<Monitor> WebKitWindows::primary_monitor() const {
  auto primary = screen_.primary_monitor();
  if (!primary || !*primary) return std::nullopt;
  const MonitorInfo& info = **primary;
  return Monitor{{info.x, info.y, static_cast<int>(info.width), static_cast<int>(info.height)},
                 info.scale_factor};
}

}  // namespace pictavo
