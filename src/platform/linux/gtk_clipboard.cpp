#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

#include "lib/logging.h"
#include "platform/linux/gobject_ptr.h"

namespace pictavo {
namespace {

// How long the exit waits for a clipboard manager to take a copied image. A manager that
// does answer takes a screenshot well within this; one that never does costs only this.
constexpr std::chrono::milliseconds kHandOffLimit{1000};

struct WidgetDestroy {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

struct HandOff {
  bool taken = false;
  bool late = false;
};

// Asks the clipboard manager, if one runs, to take the contents (SAVE_TARGETS on
// CLIPBOARD_MANAGER), and serves its requests until it confirms or the limit passes.
// gtk_clipboard_store does the same but waits ten seconds for a manager that never answers.
void hand_off_to_manager(GdkAtom target) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !gdk_display_supports_clipboard_persistence(display)) return;
  HandOff state;
  // Declared after `state`, so the window and its handler go first.
  std::unique_ptr<GtkWidget, WidgetDestroy> requestor(gtk_invisible_new());
  gtk_widget_realize(requestor.get());
  g_signal_connect(requestor.get(), "selection-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventSelection* event, gpointer data) -> gboolean {
                     if (event->selection == gdk_atom_intern_static_string("CLIPBOARD_MANAGER")) {
                       static_cast<HandOff*>(data)->taken = true;
                     }
                     return FALSE;
                   }),
                   &state);
  gdk_display_store_clipboard(display, gtk_widget_get_window(requestor.get()), GDK_CURRENT_TIME,
                              &target, 1);
  SourceId timer(g_timeout_add(
      static_cast<guint>(kHandOffLimit.count()),
      +[](gpointer data) -> gboolean {
        static_cast<HandOff*>(data)->late = true;
        return G_SOURCE_REMOVE;
      },
      &state));
  while (!state.taken && !state.late) g_main_context_iteration(nullptr, TRUE);
  if (state.late) timer.release();  // it removed itself
  if (!state.taken) {
    logging::lib().warn("the clipboard manager did not take the clipboard within {} ms",
                        kHandOffLimit.count());
  }
}

class GtkClipboardService final : public Clipboard {
 public:
  GtkClipboardService() : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {}

  ~GtkClipboardService() override {
    // Hands the contents to a clipboard manager, if one runs; waits a moment at most.
    if (owns_ && gtk_clipboard_get_owner(clipboard_) == owner()) {
      hand_off_to_manager(gdk_atom_intern_static_string("image/png"));
    }
  }

  std::expected<void, std::string> set_image(const RgbaImage&,
                                             std::vector<std::uint8_t> png) override {
    std::promise<SharedPng> ready;
    ready.set_value(std::make_shared<const std::vector<std::uint8_t>>(std::move(png)));
    return offer(ready.get_future().share());
  }

  std::expected<bool, std::string> offer_image(const RgbaImage&, PendingPng png) override {
    if (auto offered = offer(std::move(png)); !offered) return std::unexpected(offered.error());
    return true;
  }

  std::expected<void, std::string> set_text(const std::string& text) override {
    gtk_clipboard_set_text(clipboard_, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(clipboard_, nullptr, 0);
    owns_ = false;  // GTK owns plain text itself
    return {};
  }

 private:
  // The owner keeps the bytes, or the promise of them, for as long as we own the clipboard.
  std::expected<void, std::string> offer(PendingPng png) {
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("image/png"), 0, 0}};
    auto data = std::make_unique<PendingPng>(std::move(png));
    bool taken = gtk_clipboard_set_with_owner(
        clipboard_, targets, G_N_ELEMENTS(targets),
        [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer owner) {
          auto* pending = static_cast<PendingPng*>(g_object_get_data(G_OBJECT(owner), "png"));
          if (pending == nullptr) return;
          // A paste right after the copy waits here for the encoding, which needs nothing
          // from this thread.
          SharedPng bytes;
          try {
            bytes = pending->get();
          } catch (const std::future_error&) {
            return;  // the encoding was abandoned: nothing to hand out
          }
          if (!bytes) return;
          gtk_selection_data_set(selection, gdk_atom_intern_static_string("image/png"), 8,
                                 bytes->data(), static_cast<gint>(bytes->size()));
        },
        [](GtkClipboard*, gpointer owner) { g_object_set_data(G_OBJECT(owner), "png", nullptr); },
        owner());
    if (!taken) return std::unexpected(std::string("cannot take the clipboard"));
    g_object_set_data_full(owner(), "png", data.release(),
                           [](gpointer pending) { delete static_cast<PendingPng*>(pending); });
    owns_ = true;
    return {};
  }

  GObject* owner() {
    if (!owner_) owner_.reset(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    return owner_.get();
  }

  GtkClipboard* clipboard_;  // GTK's own, never released
  GObjectPtr<GObject> owner_;
  bool owns_ = false;
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard() { return std::make_unique<GtkClipboardService>(); }

}  // namespace pictavo
