#include "platform/linux/overlay_placement.h"

#include "platform/linux/layer_shell.h"
#include "platform/linux/window_geometry.h"

namespace pictavo {
namespace {

bool same_size(const PhysicalRect& a, const PhysicalRect& b) {
  return a.width == b.width && a.height == b.height;
}

bool same_rect(const PhysicalRect& a, const PhysicalRect& b) {
  return a.x == b.x && a.y == b.y && same_size(a, b);
}

// Mapped at once but beyond the top-left corner of the desktop: no window manager pulls an
// override-redirect window back, and showing it is only a move.
class X11Placement final : public OverlayPlacement {
 public:
  bool override_redirect() const override { return true; }
  void prepare(GtkWindow*, const PhysicalRect&) override {}
  void park(GtkWindow* window, const PhysicalRect&) override {
    park_off_screen(GTK_WIDGET(window));
    gtk_widget_show(GTK_WIDGET(window));
  }
  void retarget(GtkWindow* window, const PhysicalRect& from, const PhysicalRect& to,
                bool placed) override {
    double scale = scale_of(GTK_WIDGET(window));
    if (!same_size(from, to)) {
      gtk_window_resize(window, static_cast<int>(to.width / scale),
                        static_cast<int>(to.height / scale));
    }
    if (placed) {
      gtk_window_move(window, static_cast<int>(to.x / scale), static_cast<int>(to.y / scale));
    } else {
      // Parked by its new size, so that no part of it shows.
      gtk_window_move(window, -static_cast<int>(to.width / scale) - 64,
                      -static_cast<int>(to.height / scale) - 64);
    }
  }
  void place(GtkWindow* window, const PhysicalRect& monitor) override {
    double scale = scale_of(GTK_WIDGET(window));
    gtk_window_move(window, static_cast<int>(monitor.x / scale),
                    static_cast<int>(monitor.y / scale));
  }
  bool serves(const PhysicalRect& built, const PhysicalRect& wanted) const override {
    return same_size(built, wanted);
  }
};

GdkMonitor* monitor_of(GtkWindow* window, const PhysicalRect& rect) {
  return layer_shell::find_monitor(gtk_widget_get_display(GTK_WIDGET(window)), rect, {});
}

// A layer surface on the overlay layer of its output, anchored to every edge so that the
// compositor sizes it to the output. A surface's output is fixed once it is mapped: a parked
// one waits on its own output, pushed above it by its margins, without the keyboard.
class LayerShellPlacement final : public OverlayPlacement {
 public:
  bool override_redirect() const override { return false; }
  void prepare(GtkWindow* window, const PhysicalRect& monitor) override {
    layer_shell::init(window, layer_shell::Layer::overlay, "pictavo-overlay");
    layer_shell::set_anchors(window, layer_shell::kAllEdges);
    layer_shell::set_monitor(window, monitor_of(window, monitor));
  }
  void park(GtkWindow* window, const PhysicalRect& monitor) override {
    push_out(window, monitor);
    layer_shell::set_keyboard(window, layer_shell::Keyboard::none);
    gtk_widget_show(GTK_WIDGET(window));
  }
  void retarget(GtkWindow* window, const PhysicalRect& from, const PhysicalRect& to,
                bool placed) override {
    if (!same_rect(from, to)) layer_shell::set_monitor(window, monitor_of(window, to));
    if (!placed) push_out(window, to);
  }
  void place(GtkWindow* window, const PhysicalRect&) override {
    layer_shell::set_margins(window, {});
    layer_shell::set_keyboard(window, layer_shell::Keyboard::exclusive);
    layer_shell::paint_now(window);
  }
  bool serves(const PhysicalRect& built, const PhysicalRect& wanted) const override {
    return same_rect(built, wanted);
  }

 private:
  static void push_out(GtkWindow* window, const PhysicalRect& monitor) {
    GdkMonitor* gdk_monitor = monitor_of(window, monitor);
    int scale = gdk_monitor != nullptr ? gdk_monitor_get_scale_factor(gdk_monitor) : 1;
    int height = monitor.height / std::max(scale, 1) + 64;
    layer_shell::set_margins(window, {.top = -height, .bottom = height});
  }
};

// Without layer-shell nothing keeps a mapped window out of sight: a parked window is only
// realized, its page loading, and mapped full screen on its monitor when placed.
class FullscreenPlacement final : public OverlayPlacement {
 public:
  bool override_redirect() const override { return false; }
  void prepare(GtkWindow*, const PhysicalRect&) override {}
  void park(GtkWindow* window, const PhysicalRect&) override {
    gtk_widget_realize(GTK_WIDGET(window));
  }
  void retarget(GtkWindow* window, const PhysicalRect&, const PhysicalRect& to,
                bool placed) override {
    if (placed) place(window, to);
  }
  void place(GtkWindow* window, const PhysicalRect& monitor) override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* wanted = layer_shell::find_monitor(display, monitor, {});
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) == wanted) {
        gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(GTK_WIDGET(window)), i);
      }
    }
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
  }
  bool serves(const PhysicalRect& built, const PhysicalRect& wanted) const override {
    return same_size(built, wanted);
  }
};

}  // namespace

std::unique_ptr<OverlayPlacement> make_x11_placement() { return std::make_unique<X11Placement>(); }
std::unique_ptr<OverlayPlacement> make_layer_shell_placement() {
  return std::make_unique<LayerShellPlacement>();
}
std::unique_ptr<OverlayPlacement> make_fullscreen_placement() {
  return std::make_unique<FullscreenPlacement>();
}

}  // namespace pictavo
