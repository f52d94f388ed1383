#include "platform/linux/overlay_backdrop.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#include "platform/backdrop.h"

// After GTK: Xlib defines macros that clash with C++ names.
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace pictavo::overlay_backdrop {
namespace {

constexpr const char* kBackdropKey = "pictavo-backdrop";
constexpr const char* kHeldInputKey = "pictavo-held-input";
constexpr int kBandBytes = 256 * 1024;
// Well over what a person makes before a page is ready; past it only moves are dropped.
constexpr std::size_t kMaxHeldEvents = 4096;

// Input that came while the window showed its backdrop, for its page once that has drawn: a
// page that loads afresh is ready a few hundred milliseconds after its frame is on screen,
// and a press or a key in that time would otherwise reach no handler.
struct EventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventFree>;

struct HeldInput {
  std::vector<EventPtr> events;
};

HeldInput* held_input_of(GtkWidget* window) {
  return static_cast<HeldInput*>(g_object_get_data(G_OBJECT(window), kHeldInputKey));
}

bool is_input(GdkEventType type) {
  switch (type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      return true;
    default:
      return false;
  }
}

struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

struct ContextDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using ContextPtr = std::unique_ptr<cairo_t, ContextDestroy>;

struct OwnedPixmap {
  Display* display;
  Pixmap pixmap;
  OwnedPixmap(Display* owner, Pixmap created) : display(owner), pixmap(created) {}
  OwnedPixmap(const OwnedPixmap&) = delete;
  OwnedPixmap& operator=(const OwnedPixmap&) = delete;
  ~OwnedPixmap() { XFreePixmap(display, pixmap); }
};

void free_pixmap(void* data) { delete static_cast<OwnedPixmap*>(data); }

cairo_surface_t* backdrop_of(GtkWidget* window) {
  return static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(window), kBackdropKey));
}

gboolean draw_backdrop(GtkWidget* window, cairo_t* cr, gpointer) {
  cairo_surface_t* backdrop = backdrop_of(window);
  if (backdrop == nullptr) return FALSE;  // the page draws the window
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, backdrop, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

std::string cairo_error(const char* step, cairo_status_t status) {
  return fmt::format("could not {} the overlay's backdrop: {}", step,
                     cairo_status_to_string(status));
}

// Hands `frame`, dimmed, to `send` a band of rows at a time through one small buffer: a
// frame-sized one would be fresh memory, whose first touch costs more at 4K than converting
// and sending all of it. Bands start on whole logical pixels, so that none is resampled.
// False as soon as a band is refused.
template <class Send>
bool for_each_band(const RgbaImage& frame, std::uint8_t dim, int scale, Send send) {
  const int width = static_cast<int>(frame.width);
  const int height = static_cast<int>(frame.height);
  const int band_rows = std::max(kBandBytes / (width * 4) / scale, 1) * scale;
  std::vector<std::uint32_t> band(static_cast<std::size_t>(band_rows) * frame.width);
  for (int top = 0; top < height; top += band_rows) {
    const int rows = std::min(band_rows, height - top);
    dim_rows(frame, static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(rows), dim,
             band.data());
    if (!send(top, rows, band.data())) return false;
  }
  return true;
}

// Whether the visual's pixels are the 0x00RRGGBB words that dim_rows writes.
bool takes_words(GdkVisual* visual) {
  guint32 red = 0;
  guint32 green = 0;
  guint32 blue = 0;
  gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
  gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
  gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
  return gdk_visual_get_depth(visual) == 24 && red == 0xff0000 && green == 0xff00 && blue == 0xff;
}

// X11: into a pixmap of the server's own, band by band with plain image requests. Painted
// through cairo instead, the bands are staged in shared memory that the display library then
// keeps (16 MB more for the rest of the program's life after a 4K frame).
std::expected<SurfacePtr, std::string> fill_pixmap(GdkWindow* gdk_window, const RgbaImage& frame,
                                                   std::uint8_t dim) {
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  GdkVisual* visual = gdk_window_get_visual(gdk_window);
  const int depth = gdk_visual_get_depth(visual);
  const auto width = static_cast<unsigned>(frame.width);
  const auto height = static_cast<unsigned>(frame.height);
  auto owned = std::make_unique<OwnedPixmap>(
      display, XCreatePixmap(display, GDK_WINDOW_XID(gdk_window), width, height,
                             static_cast<unsigned>(depth)));
  const Pixmap pixmap = owned->pixmap;
  SurfacePtr held(cairo_xlib_surface_create(display, pixmap, GDK_VISUAL_XVISUAL(visual),
                                            static_cast<int>(width), static_cast<int>(height)));
  if (auto status = cairo_surface_status(held.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(cairo_error("allocate", status));
  }
  // The pixmap goes with the surface.
  static cairo_user_data_key_t pixmap_key;
  if (cairo_surface_set_user_data(held.get(), &pixmap_key, owned.get(), free_pixmap) !=
      CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string("could not keep the overlay's backdrop"));
  }
  owned.release();
  const int scale = std::max(gdk_window_get_scale_factor(gdk_window), 1);
  cairo_surface_set_device_scale(held.get(), scale, scale);
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  bool sent = for_each_band(frame, dim, scale, [&](int top, int rows, std::uint32_t* words) {
    XImage image{};
    image.width = static_cast<int>(width);
    image.height = rows;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(words);
    image.byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = depth;
    image.bytes_per_line = static_cast<int>(width) * 4;
    image.bits_per_pixel = 32;
    image.red_mask = 0xff0000;
    image.green_mask = 0xff00;
    image.blue_mask = 0xff;
    if (XInitImage(&image) == 0) return false;
    // Copied into the request here: the buffer can take the next band afterwards.
    XPutImage(display, pixmap, gc, &image, 0, 0, 0, top, width, static_cast<unsigned>(rows));
    return true;
  });
  XFreeGC(display, gc);
  if (!sent) return std::unexpected(std::string("could not describe the backdrop's rows"));
  cairo_surface_mark_dirty(held.get());
  return held;
}

std::expected<SurfacePtr, std::string> upload_to_pixmap(GdkWindow* gdk_window,
                                                        const RgbaImage& frame, std::uint8_t dim) {
  // A server short of memory answers the pixmap with an error, which would end the program.
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  gdk_x11_display_error_trap_push(display);
  auto held = fill_pixmap(gdk_window, frame, dim);
  if (int error = gdk_x11_display_error_trap_pop(display); error != 0 && held) {
    return std::unexpected(
        fmt::format("the display refused the overlay's backdrop (X error {})", error));
  }
  return held;
}

// Elsewhere (Wayland): into a surface like the window's through cairo.
std::expected<SurfacePtr, std::string> upload_to_similar(GdkWindow* gdk_window,
                                                         const RgbaImage& frame, std::uint8_t dim) {
  const int width = static_cast<int>(frame.width);
  const int height = static_cast<int>(frame.height);
  const int scale = std::max(gdk_window_get_scale_factor(gdk_window), 1);
  SurfacePtr held(gdk_window_create_similar_surface(
      gdk_window, CAIRO_CONTENT_COLOR, (width + scale - 1) / scale, (height + scale - 1) / scale));
  if (auto status = cairo_surface_status(held.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(cairo_error("allocate", status));
  }
  ContextPtr cr(cairo_create(held.get()));
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  for_each_band(frame, dim, scale, [&](int top, int rows, std::uint32_t* words) {
    SurfacePtr piece(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(words), CAIRO_FORMAT_RGB24, width, rows, width * 4));
    cairo_surface_set_device_scale(piece.get(), scale, scale);
    cairo_set_source_surface(cr.get(), piece.get(), 0, static_cast<double>(top) / scale);
    cairo_rectangle(cr.get(), 0, static_cast<double>(top) / scale,
                    static_cast<double>(width) / scale, static_cast<double>(rows) / scale);
    cairo_fill(cr.get());
    return true;
  });
  if (auto status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(cairo_error("fill", status));
  }
  cr.reset();
  cairo_surface_flush(held.get());
  return held;
}

// Before the window (keys) or its view (the pointer) handles it: input waits while the
// backdrop shows, and while what waited is still to be handed on, so that it reaches the page
// in order.
gboolean hold_input(GtkWidget*, GdkEvent* event, gpointer data) {
  if (!is_input(event->type)) return FALSE;
  GtkWidget* window = GTK_WIDGET(data);
  HeldInput* held = held_input_of(window);
  if (held == nullptr) {
    if (backdrop_of(window) == nullptr) return FALSE;  // the page has the window
    held = new HeldInput;
    g_object_set_data_full(
        G_OBJECT(window), kHeldInputKey, held,
        +[](gpointer held_data) { delete static_cast<HeldInput*>(held_data); });
  }
  if (held->events.size() < kMaxHeldEvents || event->type != GDK_MOTION_NOTIFY) {
    held->events.emplace_back(gdk_event_copy(event));
  }
  return TRUE;
}

// Run ahead of the events GDK has queued meanwhile (a high priority), which then come after
// what was held. (WebKit sends the pointer's events and the keys on their own, so a key held
// with a click may still reach the page before it.)
gboolean hand_on_held_input(gpointer data) {
  GtkWidget* window = GTK_WIDGET(data);
  HeldInput* held = held_input_of(window);
  if (held == nullptr) return G_SOURCE_REMOVE;
  std::vector<EventPtr> events = std::move(held->events);
  g_object_set_data(G_OBJECT(window), kHeldInputKey, nullptr);  // from here on input passes
  for (const EventPtr& event : events) gtk_main_do_event(event.get());
  return G_SOURCE_REMOVE;
}

}  // namespace

void prepare(GtkWidget* window, GtkWidget* view) {
  g_signal_connect(window, "draw", G_CALLBACK(draw_backdrop), nullptr);
  // "event" comes before the specific signals and the widgets' own handlers.
  g_signal_connect(window, "event", G_CALLBACK(hold_input), window);
  g_signal_connect(view, "event", G_CALLBACK(hold_input), window);
}

std::expected<void, std::string> attach(GtkWidget* window, const RgbaImage& frame,
                                        std::uint8_t dim) {
  if (!gtk_widget_get_realized(window)) gtk_widget_realize(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return std::unexpected(std::string("the overlay has no window yet"));
  const bool x11 = GDK_IS_X11_WINDOW(gdk_window) && takes_words(gdk_window_get_visual(gdk_window));
  auto held =
      x11 ? upload_to_pixmap(gdk_window, frame, dim) : upload_to_similar(gdk_window, frame, dim);
  if (!held) return std::unexpected(held.error());
  g_object_set_data_full(
      G_OBJECT(window), kBackdropKey, held->release(),
      +[](gpointer surface) { cairo_surface_destroy(static_cast<cairo_surface_t*>(surface)); });
  gtk_widget_queue_draw(window);
  return {};
}

bool attached(GtkWidget* window) { return backdrop_of(window) != nullptr; }

void detach(GtkWidget* window) {
  if (!attached(window)) return;
  g_object_set_data(G_OBJECT(window), kBackdropKey, nullptr);  // frees the surface
  gtk_widget_queue_draw(window);
  if (held_input_of(window) != nullptr) {
    g_idle_add_full(G_PRIORITY_HIGH, hand_on_held_input, g_object_ref(window), g_object_unref);
  }
}

std::size_t held_events(GtkWidget* window) {
  const HeldInput* held = held_input_of(window);
  return held == nullptr ? 0 : held->events.size();
}

}  // namespace pictavo::overlay_backdrop
