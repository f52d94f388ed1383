/*
 * Cuts a GTK window to the rounded rectangle its page marks, on screens without compositing.
 * shape_when_uncomposited connects a page-load signal and a compositing signal, and both lead to
 * reshape. That either clears the shape at once or sends a script to the page, whose answer
 * arrives later in on_shape_found; there the five numbers become a region through rounded_region
 * and go to the window. Nothing is remembered between runs, so each signal measures the page
 * afresh.
 */
#include "platform/linux/window_shape.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/linux/callback_guard.h"
#include "platform/linux/gobject_ptr.h"

namespace pictavo {
namespace {

struct RegionDestroy {
  void operator()(cairo_region_t* region) const {
    if (region != nullptr) cairo_region_destroy(region);
  }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDestroy>;

// Layout geometry, not the painted box: an entry animation's transform must not move the cut.
constexpr const char* kShapeQuery = R"((() => {
  const shape = document.querySelector("[data-window-shape]");
  if (!shape) return null;
  let x = 0, y = 0;
  for (let at = shape; at; at = at.offsetParent) { x += at.offsetLeft; y += at.offsetTop; }
  const radius = parseFloat(getComputedStyle(shape).borderTopLeftRadius) || 0;
  return [x, y, shape.offsetWidth, shape.offsetHeight, radius];
})())";

// The same region limits drawing and input, so a click in a cut corner reaches what lies beneath.
// A null region removes both limits.
void apply_shape(GtkWidget* window, cairo_region_t* region) {
  gtk_widget_shape_combine_region(window, region);
  gtk_widget_input_shape_combine_region(window, region);
}

void on_shape_found(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over the reference reshape added, so the widget outlives the script and the reference is
  // dropped on each way out.
  GObjectPtr<GtkWidget> window(static_cast<GtkWidget*>(data));
  guarded("shaping a window", [&] {
    GObjectPtr<JSCValue> value(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
    // Gone, or composited again, while the page answered.
    if (!value || !jsc_value_is_array(value.get()) || gtk_widget_in_destruction(window.get()) ||
        gdk_screen_is_composited(gtk_widget_get_screen(window.get()))) {
      return;
    }
    // In the order kShapeQuery returns them: x, y, width, height, radius. A page without a marked
    // element answers null instead and was turned away above, leaving the window's shape as it
    // was.
    double numbers[5] = {};
    for (unsigned i = 0; i < 5; ++i) {
      GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(value.get(), i));
      numbers[i] = jsc_value_to_double(item.get());
    }
    RegionPtr region(rounded_region(static_cast<int>(std::lround(numbers[0])),
                                    static_cast<int>(std::lround(numbers[1])),
                                    static_cast<int>(std::lround(numbers[2])),
                                    static_cast<int>(std::lround(numbers[3])), numbers[4]));
    apply_shape(window.get(), region.get());
  });
}

void reshape(GtkWidget* window, WebKitWebView* view) {
  if (gdk_screen_is_composited(gtk_widget_get_screen(window))) {
    apply_shape(window, nullptr);
    return;
  }
  // The length -1 says the script ends at its null byte. The answer comes from the main loop after
  // this function has returned, which is why the window travels with a reference of its own.
  webkit_web_view_evaluate_javascript(view, kShapeQuery, -1, nullptr, nullptr, nullptr,
                                      on_shape_found, g_object_ref(window));
}

}  // namespace

// The caller owns the region, which is empty for a size without area. With radius 4, row 0 has its
// middle 0.5 from the edge: dy is 3.5, the inset 4 - sqrt(16 - 12.25) = 2.06, so 2 pixels go on
// each side; row 1 loses 1, row 2 none.
cairo_region_t* rounded_region(int x, int y, int width, int height, double radius) {
  cairo_region_t* region = cairo_region_create();
  if (width <= 0 || height <= 0) return region;
  // A radius beyond half the shorter side would make opposite corners overlap: 50 on a 100 x 20
  // box becomes 10.
  radius = std::clamp(radius, 0.0, std::min(width, height) / 2.0);
  for (int row = 0; row < height; ++row) {
    // How far the curve at this row's middle stands in from the sides.
    const double from_edge = std::min(row + 0.5, height - row - 0.5);
    double inset = 0;
    if (from_edge < radius) {
      const double dy = radius - from_edge;
      inset = radius - std::sqrt(radius * radius - dy * dy);
    }
    const int cut = static_cast<int>(std::lround(inset));
    const cairo_rectangle_int_t span{x + cut, y + row, width - 2 * cut, 1};
    if (span.width > 0) cairo_region_union_rectangle(region, &span);
  }
  return region;
}

void shape_when_uncomposited(GtkWidget* window, WebKitWebView* view) {
  g_signal_connect_object(
      view, "load-changed",
      G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, gpointer data) {
        // The signal fires at several stages of a load; only at the end can the marked element be
        // measured.
        if (event != WEBKIT_LOAD_FINISHED) return;
        guarded("shaping a window", [&] { reshape(GTK_WIDGET(data), loaded); });
      }),
      window, GConnectFlags{});
  // The screen outlives every window: the handler goes with the window.
  g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed",
                          G_CALLBACK(+[](GdkScreen*, gpointer data) {
                            guarded("shaping a window", [&] {
                              GtkWidget* shaped = GTK_WIDGET(data);
                              // This signal hands over the screen, not the view, so the view is
                              // found again as the window's child.
                              GtkWidget* child = gtk_bin_get_child(GTK_BIN(shaped));
                              if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
                                reshape(shaped, WEBKIT_WEB_VIEW(child));
                              }
                            });
                          }),
                          window, GConnectFlags{});
}

}  // namespace pictavo
