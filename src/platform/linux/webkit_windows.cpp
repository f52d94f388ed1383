#include "platform/linux/webkit_windows.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/logging.h"
#include "lib/populate_pages.h"
#include "platform/free_memory.h"
#include "platform/linux/cairo_shm_pool.h"
#include "platform/linux/overlay_backdrop.h"
#include "platform/linux/webkit_window_build.h"
#include "platform/linux/window_geometry.h"

// After GTK: Xlib defines macros that clash with C++ names.
#include <gdk/gdkx.h>

namespace pictavo {
namespace {

// The web extension's start: the shared-memory prefix and what fresh pages cost in the
// program, plain and huge (see populate_pages).
void set_extension_data(WebKitWebContext* context, const std::string& init_text) {
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(sdd)", init_text.c_str(),
                             populate_detail::fresh_cost[0].load(std::memory_order_relaxed),
                             populate_detail::fresh_cost[1].load(std::memory_order_relaxed)));
}

}  // namespace

WebKitWindows::WebKitWindows(MainLoop& loop, ScreenCapture& screen,
                             std::unique_ptr<OverlayPlacement> placement,
                             std::optional<WebExtensionSetup> extension)
    : loop_(loop),
      screen_(screen),
      placement_(std::move(placement)),
      context_(webkit_web_context_new()),
      paint_pools_([] { release_cairo_shm_pools(gdk_display_get_default()); }) {
  if (extension) {
    // Before the first web view: each web process reads both when it starts.
    webkit_web_context_set_web_extensions_directory(context_.get(), extension->folder.c_str());
    extension_init_ = extension->init_text;
    set_extension_data(context_.get(), extension_init_);
    // And again for each later one, with what fresh pages have cost here meanwhile: the
    // process of every new overlay would otherwise try out both kinds on its frame again.
    g_signal_connect(context_.get(), "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, gpointer self) {
                       set_extension_data(context,
                                          static_cast<WebKitWindows*>(self)->extension_init_);
                     }),
                     this);
  }
  register_schemes();
}

WebKitWindows::~WebKitWindows() {
  refill_source_.reset();
  wanted_spares_.clear();
  // The views going below may hold the context beyond this service.
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  // Taken out of the service before they go, and cut off from it: a window's "destroy" may
  // come late or not at all, and its handlers must never reach a service that is gone.
  std::vector<Window> owned;
  for (const Spare& spare : spares_) owned.push_back(spare.window);
  for (const auto& entry : windows_) owned.push_back(entry.second);
  spares_.clear();
  windows_.clear();
  for (const Window& window : owned) {
    g_signal_handlers_disconnect_by_data(window.view, this);
    g_signal_handlers_disconnect_by_data(window.window, this);
    gtk_widget_destroy(window.window);
  }
}

void WebKitWindows::install(WebHandlers handlers) { handlers_ = std::move(handlers); }

std::string WebKitWindows::label_of(WebKitWebView* view) const {
  for (auto& [label, window] : windows_) {
    if (window.view == view) return label;
  }
  return {};
}

void WebKitWindows::forget(GtkWidget* window) {
  std::erase_if(spares_, [window](const Spare& spare) { return spare.window.window == window; });
  if (key_target_ == window) {
    key_target_ = nullptr;
    key_target_pressed_ = false;
  }
  auto found = std::ranges::find_if(
      windows_, [window](auto& entry) { return entry.second.window == window; });
  if (found == windows_.end()) return;
  bool overlay = found->second.overlay;
  forget_window(windows_, found, loop_);
  if (overlay) schedule_refill(kRefillDelay);
  release_free_memory_soon(loop_);  // what the window's view held
}

std::expected<void, std::string> WebKitWindows::create_impl(const WindowAttributes& attributes) {
  if (attributes.overlay && !attributes.visible && take_spare(attributes)) return {};
  Window window = build(attributes);
  windows_[attributes.label] = window;
  if (attributes.overlay) {
    if (attributes.visible) {
      gtk_widget_show(window.window);
    } else {
      placement_->park(GTK_WINDOW(window.window), window.target);
    }
    return {};
  }
  if (attributes.visible) gtk_widget_show(window.window);
  return {};
}

void WebKitWindows::page_ended(WebKitWebView* view, const std::string& reason) {
  auto spare = std::ranges::find_if(
      spares_, [view](const Spare& candidate) { return candidate.window.view == view; });
  if (spare != spares_.end()) {
    // It would never draw, and a capture that took it would show a blank overlay.
    logging::lib().warn("spare overlay page ended: {}, building another", reason);
    gtk_widget_destroy(spare->window.window);  // "destroy" forgets it
    schedule_refill(kRefillDelay);
    return;
  }
  std::string label = label_of(view);
  if (label.empty() || !handlers_.page_ended) return;  // its window is gone already
  handlers_.page_ended(label, reason);
}

bool WebKitWindows::exists(const std::string& label) const { return windows_.contains(label); }

std::vector<std::string> WebKitWindows::labels() const { return labels_of(windows_); }

std::expected<void, std::string> WebKitWindows::focus_impl(const std::string& label) {
  const Window& window = windows_.at(label);
  if (window.overlay) {
    if (!placement_->override_redirect()) {
      set_key_target(window.window, false);
      return {};
    }
    if (!grab_keyboard(window.window, window.view)) {
      return std::unexpected(fmt::format("could not take the keyboard for {}", label));
    }
    return {};
  }
  // The server's time, not the last user time GTK saw: after an overlay's keyboard grab that
  // one is older than the last focus change, and the server ignores the request.
  GdkWindow* gdk_window = gtk_widget_get_window(window.window);
  guint32 now = gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)
                    ? gdk_x11_get_server_time(gdk_window)
                    : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window.window), now);
  gtk_widget_grab_focus(GTK_WIDGET(window.view));
  return {};
}

void WebKitWindows::destroy_impl(const std::string& label) {
  const Window& window = windows_.at(label);
  // Overlays go together, so whichever of them holds the keyboard gives it back now.
  if (window.overlay) {
    gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(window.window)));
  }
  gtk_widget_destroy(window.window);  // "destroy" forgets it
}

void WebKitWindows::reload_impl(const std::string& label) {
  webkit_web_view_reload(windows_.at(label).view);  // starts a web process when its own is gone
}

bool WebKitWindows::is_visible_impl(const std::string& label) const {
  const Window& window = windows_.at(label);
  if (window.overlay) return window.placed;
  return static_cast<bool>(gtk_widget_get_visible(window.window));
}

void WebKitWindows::evaluate_impl(const std::string& label, const std::string& script) {
  webkit_web_view_evaluate_javascript(windows_.at(label).view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::expected<void, std::string> WebKitWindows::prepare_backdrop_impl(const std::string& label,
                                                                      const RgbaImage& frame,
                                                                      std::uint8_t dim) {
  const Window& window = windows_.at(label);
  if (!window.overlay || window.placed) {
    return std::unexpected(fmt::format("{} is no hidden overlay", label));
  }
  // Anything else the page would scale to the window, and the two would not look alike.
  if (static_cast<int>(frame.width) != window.target.width ||
      static_cast<int>(frame.height) != window.target.height) {
    return std::unexpected(fmt::format("a {}x{} frame does not fit a {}x{} overlay", frame.width,
                                       frame.height, window.target.width, window.target.height));
  }
  return overlay_backdrop::attach(window.window, frame, dim);
}

std::expected<void, std::string> WebKitWindows::show_backdrop_impl(const std::string& label) {
  Window& window = windows_.at(label);
  if (!window.overlay || window.placed || !overlay_backdrop::attached(window.window)) {
    return std::unexpected(fmt::format("{} has no backdrop to show", label));
  }
  place_overlay(window);
  return {};
}

GtkWindow* WebKitWindows::gtk_window(const std::string& label) const {
  auto found = windows_.find(label);
  return found != windows_.end() ? GTK_WINDOW(found->second.window) : nullptr;
}

}  // namespace pictavo
