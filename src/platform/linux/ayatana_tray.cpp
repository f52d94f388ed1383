#include "platform/linux/ayatana_tray.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <filesystem>

#include "lib/app_identity.h"
#include "lib/logging.h"
#include "platform/linux/callback_guard.h"
#include "platform/linux/gobject_ptr.h"

namespace pictavo {
namespace {

// Menus are toplevels that GTK keeps alive until they are destroyed, whoever holds a ref.
struct WidgetDestroy {
  void operator()(GtkWidget* widget) const {
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
};
using WidgetPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

// The indicator's own XEmbed fallback shows no tooltip: this subclass gives it the title.
AppIndicatorClass* parent_class = nullptr;

GtkStatusIcon* fallback_with_tooltip(AppIndicator* indicator) {
  // XEmbed exists only on X11; elsewhere a StatusNotifierItem host is the only way in.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
  GtkStatusIcon* icon = parent_class->fallback(indicator);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (icon != nullptr) gtk_status_icon_set_tooltip_text(icon, app_indicator_get_title(indicator));
  G_GNUC_END_IGNORE_DEPRECATIONS
  return icon;
}

GType indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "PictavoIndicator", sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) {
        parent_class = APP_INDICATOR_CLASS(g_type_class_peek_parent(klass));
        APP_INDICATOR_CLASS(klass)->fallback = fallback_with_tooltip;
      },
      sizeof(AppIndicator), nullptr, GTypeFlags{});
  return type;
}

bool watcher_runs() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

bool system_tray_runs() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(xdisplay));
  Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != None;
}

std::expected<void, std::string> check_image(const std::vector<std::uint8_t>& png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GErrorOut error;
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) ||
      !gdk_pixbuf_loader_close(loader.get(), error.out())) {
    return std::unexpected(fmt::format("decode the tray icon: {}", error.message("no PNG loader")));
  }
  return {};
}

// The indicator takes icons by name from a theme path, never as pixels.
std::expected<std::filesystem::path, std::string> write_icon_file(
    const std::string& name, const std::vector<std::uint8_t>& png) {
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / kAppId;
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("create folder {}: {}", folder.string(), g_strerror(errno)));
  }
  const std::filesystem::path file = folder / (name + ".png");
  GErrorOut error;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()),
                           static_cast<gssize>(png.size()), error.out())) {
    return std::unexpected(fmt::format("write {}: {}", file.string(), error.message()));
  }
  return folder;
}

class AyatanaTray final : public Tray {
 public:
  std::expected<void, std::string> show(TrayIcon icon) override {
    if (indicator_) return std::unexpected(std::string("show the tray icon: already shown"));
    if (auto decoded = check_image(icon.png); !decoded) return decoded;
    const std::string icon_name = fmt::format("pictavo-tray-{}", icon.id);
    auto folder = write_icon_file(icon_name, icon.png);
    if (!folder) return std::unexpected(folder.error());

    on_item_ = std::move(icon.on_item);
    menu_.reset(GTK_WIDGET(g_object_ref_sink(build_menu(icon.menu))));

    const std::string id = fmt::format("{}.{}", kAppId, icon.id);
    // Given at construction: the XEmbed fallback looks the icon up as soon as it starts.
    indicator_.reset(APP_INDICATOR(g_object_new(indicator_type(), "id", id.c_str(), "category",
                                                "ApplicationStatus", "icon-name", icon_name.c_str(),
                                                "icon-theme-path", folder->c_str(), "title",
                                                icon.tooltip.c_str(), nullptr)));
    if (!indicator_) return std::unexpected(std::string("create the tray indicator"));
    // A template image asks the host to recolour it; an icon given by file name is shown as
    // it is, which suits the light panels it is drawn for.
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);

    // Either host may still start later and pick the icon up; until then only the hotkeys
    // reach the program.
    if (!watcher_runs() && !system_tray_runs()) {
      logging::lib().warn("no tray host: the tray icon cannot be shown");
    }
    return {};
  }

 private:
  struct ItemData {
    AyatanaTray* tray;
    std::string id;
  };

  GtkWidget* build_menu(const std::vector<TrayMenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
      GtkWidget* widget = nullptr;
      switch (entry.kind) {
        case TrayMenuEntry::Kind::Separator:
          widget = gtk_separator_menu_item_new();
          break;
        case TrayMenuEntry::Kind::Submenu:
          widget = gtk_menu_item_new_with_label(entry.text.c_str());
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(entry.children));
          break;
        case TrayMenuEntry::Kind::Item:
          widget = gtk_menu_item_new_with_label(entry.text.c_str());
          g_signal_connect_data(
              widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                auto* item = static_cast<ItemData*>(data);
                guarded("tray item", [item] {
                  if (item->tray->on_item_) item->tray->on_item_(item->id);
                });
              }),
              new ItemData{this, entry.id},
              [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
              GConnectFlags{});
          break;
      }
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    return menu;
  }

  std::function<void(const std::string&)> on_item_;
  WidgetPtr menu_;  // declared before the indicator, which lets go of it first
  GObjectPtr<AppIndicator> indicator_;
};

}  // namespace

std::unique_ptr<Tray> make_ayatana_tray() { return std::make_unique<AyatanaTray>(); }

}  // namespace pictavo
