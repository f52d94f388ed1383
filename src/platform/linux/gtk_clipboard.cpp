#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

namespace pictavo {
namespace {

class GtkClipboardService final : public Clipboard {
 public:
  GtkClipboardService() : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {}

  ~GtkClipboardService() override {
    // Hands the contents to a clipboard manager, if one runs; waits a moment at most.
    if (owns_ && gtk_clipboard_get_owner(clipboard_) == owner()) gtk_clipboard_store(clipboard_);
  }

  std::expected<void, std::string> set_image(const RgbaImage&,
                                             std::vector<std::uint8_t> png) override {
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("image/png"), 0, 0}};
    auto* data = new std::vector<std::uint8_t>(std::move(png));
    bool taken = gtk_clipboard_set_with_owner(
        clipboard_, targets, G_N_ELEMENTS(targets),
        [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer owner) {
          auto* bytes =
              static_cast<std::vector<std::uint8_t>*>(g_object_get_data(G_OBJECT(owner), "png"));
          if (bytes == nullptr) return;
          gtk_selection_data_set(selection, gdk_atom_intern_static_string("image/png"), 8,
                                 bytes->data(), static_cast<gint>(bytes->size()));
        },
        [](GtkClipboard*, gpointer owner) { g_object_set_data(G_OBJECT(owner), "png", nullptr); },
        owner());
    if (!taken) {
      delete data;
      return std::unexpected(std::string("cannot take the clipboard"));
    }
    // The owner keeps the bytes for as long as we own the clipboard.
    g_object_set_data_full(owner(), "png", data, [](gpointer bytes) {
      delete static_cast<std::vector<std::uint8_t>*>(bytes);
    });
    gtk_clipboard_set_can_store(clipboard_, targets, G_N_ELEMENTS(targets));
    owns_ = true;
    return {};
  }

  std::expected<void, std::string> set_text(const std::string& text) override {
    gtk_clipboard_set_text(clipboard_, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(clipboard_, nullptr, 0);
    owns_ = false;  // GTK owns plain text itself
    return {};
  }

 private:
  GObject* owner() {
    if (!owner_) owner_.reset(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    return owner_.get();
  }

  struct Unref {
    void operator()(GObject* object) const { g_object_unref(object); }
  };
  GtkClipboard* clipboard_;
  std::unique_ptr<GObject, Unref> owner_;
  bool owns_ = false;
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard() { return std::make_unique<GtkClipboardService>(); }

}  // namespace pictavo
