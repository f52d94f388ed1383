// Spare overlays: one per monitor built ahead with its page loaded, so that an overlay is
// only a matter of giving one its label.

#include <algorithm>

#include "platform/free_memory.h"
#include "platform/linux/callback_guard.h"
#include "platform/linux/webkit_window_build.h"
#include "platform/linux/webkit_windows.h"
#include "platform/linux/window_geometry.h"
#include "platform/page_scripts.h"

namespace pictavo {

bool WebKitWindows::take_spare(const WindowAttributes& attributes) {
  if (!attributes.physical_rect) return false;
  const PhysicalRect& wanted = *attributes.physical_rect;
  // Only a spare of the monitor's size: another would first have to be resized and laid out
  // again, on the very path the spares exist to shorten.
  auto ready = std::ranges::find_if(spares_, [this, &wanted](const Spare& spare) {
    return spare.loaded && placement_->serves(spare.window.target, wanted);
  });
  if (ready == spares_.end()) return false;
  Window window = ready->window;
  placement_->retarget(GTK_WINDOW(window.window), window.target, wanted, false);
  window.target = wanted;
  spares_.erase(ready);
  gtk_window_set_title(GTK_WINDOW(window.window), attributes.title.c_str());
  set_label_script(webkit_web_view_get_user_content_manager(window.view), attributes.label);
  windows_[attributes.label] = window;
  // The spare's page waits for its label; a reload would find it in the label script.
  evaluate(attributes.label, assign_label_script(attributes.label));
  return true;
}

void WebKitWindows::keep_spares(const WindowAttributes& attributes,
                                std::vector<PhysicalRect> monitors) {
  spare_attributes_ = attributes;
  spare_attributes_.label = std::string(kSpareLabel);
  spare_attributes_.title.clear();  // nothing to find by name until it is a window
  spare_attributes_.visible = false;
  wanted_spares_ = std::move(monitors);
  // Spares of monitors that are gone (or changed size, or on Wayland moved) would only hold
  // memory.
  std::vector<PhysicalRect> unmatched = wanted_spares_;
  std::vector<GtkWidget*> surplus;
  for (const Spare& spare : spares_) {
    auto same = std::ranges::find_if(unmatched, [this, &spare](const PhysicalRect& rect) {
      return placement_->serves(spare.window.target, rect);
    });
    if (same == unmatched.end()) {
      surplus.push_back(spare.window.window);
    } else {
      unmatched.erase(same);
    }
  }
  for (GtkWidget* window : surplus) gtk_widget_destroy(window);  // "destroy" forgets it
  schedule_refill(std::chrono::milliseconds(0));
}

std::vector<PhysicalRect> WebKitWindows::missing_spares() const {
  std::vector<PhysicalRect> missing = wanted_spares_;
  for (const Spare& spare : spares_) {
    auto same = std::ranges::find_if(missing, [this, &spare](const PhysicalRect& rect) {
      return placement_->serves(spare.window.target, rect);
    });
    if (same != missing.end()) missing.erase(same);
  }
  return missing;
}

void WebKitWindows::schedule_refill(std::chrono::milliseconds delay) {
  if (refill_source_ || missing_spares().empty()) return;
  refill_source_ = SourceId(g_timeout_add(
      static_cast<guint>(delay.count()),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<WebKitWindows*>(data);
        // Not while an overlay phase runs: the spares would compete with it for the CPU.
        // (Checked again after a pause: a source due at once would starve WebKit's own.)
        self->refill_source_.release();  // it ends here
        bool overlays_live = std::ranges::any_of(
            self->windows_, [](const auto& entry) { return entry.second.overlay; });
        guarded("building spare overlays", [&] {
          if (overlays_live) {
            self->schedule_refill(kRefillDelay);
          } else {
            self->refill();
          }
        });
        return G_SOURCE_REMOVE;
      },
      this));
}

void WebKitWindows::refill() {
  for (const PhysicalRect& rect : missing_spares()) {
    WindowAttributes attributes = spare_attributes_;
    attributes.physical_rect = rect;
    Window window = build(attributes);
    g_signal_connect(window.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       auto* self = static_cast<WebKitWindows*>(data);
                       for (Spare& spare : self->spares_) {
                         if (spare.window.view == view) spare.loaded = true;
                       }
                       // The start, or the overlay it replaces, is behind us.
                       release_free_memory_soon(self->loop_);
                     }),
                     this);
    placement_->park(GTK_WINDOW(window.window), rect);
    spares_.push_back(Spare{window, false});
  }
}

}  // namespace pictavo
