/*
 * Shows a tray icon with a menu on Linux, as a StatusNotifierItem on the session bus or, failing
 * that, as a GtkStatusIcon on X11. show() decodes the icon, writes it to a file for hosts to load,
 * builds a GTK menu, then exports the item and a dbusmenu copy of the menu. From then on a watch
 * on the StatusNotifierWatcher name decides which form is visible: registering successfully hides
 * the fallback icon, and a failed registration or a missing watcher shows it. Choices from either
 * menu end in the one on_item_ callback. The bus callbacks and signals carry a raw pointer to the
 * tray, so they rely on a running main loop and on the destructor undoing them.
 */
#include "platform/linux/status_notifier_tray.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "lib/app_identity.h"
#include "lib/logging.h"
#include "platform/linux/callback_guard.h"
#include "platform/linux/gobject_ptr.h"

namespace pictavo {
namespace {

// Serves both as the bus name that is watched and called and as the interface name of that call.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// register_item() sends just the bus name, so hosts have to find the item at this conventional
// path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// The dbusmenu server is created at this path and the Menu property announces it, so both must use
// the same constant.
constexpr const char* kMenuPath = "/MenuBar";

// ItemIsMenu asks hosts to open the menu on a left click rather than call Activate.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// Menus are toplevels that GTK keeps alive until they are destroyed, whoever holds a ref.
struct WidgetDestroy {
  void operator()(GtkWidget* widget) const {
    // Destroy while the reference is still held, so the pointer stays valid for the unref that
    // follows. That unref gives back the reference show() took with g_object_ref_sink.
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
};
using WidgetPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

// Asks the bus daemon whether the watcher name has an owner. The call blocks, for at most 2000 ms,
// and a missing bus or a failed call counts as no watcher. The answer feeds the warning in show();
// the fallback icon is driven by the name watch instead.
bool watcher_runs(GDBusConnection* bus) {
  if (bus == nullptr) return false;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

// False on Wayland and also when GDK has no default display, so callers may use X11 calls on the
// default display after a true result.
bool on_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

// An XEmbed tray announces itself by owning a selection named after its screen, for example
// _NET_SYSTEM_TRAY_S0 for screen 0. Just the default screen is asked about. The on_x11() test has
// to come first, because the Display pointer exists only for an X11 GdkDisplay.
bool system_tray_runs() {
  if (!on_x11()) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(xdisplay));
  // False here means the atom is created if nobody has used it yet, so the owner query below gets
  // a real atom even where no tray was ever started.
  Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != None;
}

std::expected<GObjectPtr<GdkPixbuf>, std::string> decode_image(
    const std::vector<std::uint8_t>& png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GErrorOut error;
  // Closing is part of decoding: it tells the loader that no more data follows, and a truncated
  // image may be reported only then. A missing loader sets no GError, since the constructor was
  // given none to fill, hence the text passed to message().
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) ||
      !gdk_pixbuf_loader_close(loader.get(), error.out())) {
    return std::unexpected(fmt::format("decode the tray icon: {}", error.message("no PNG loader")));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return std::unexpected(std::string("decode the tray icon: no image"));
  // The pixbuf belongs to the loader, which is released on return, so the caller is handed a
  // reference of its own.
  return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// Hosts take an item's icon by name from a theme path.
std::expected<std::filesystem::path, std::string> write_icon_file(
    const std::string& name, const std::vector<std::uint8_t>& png) {
  // GLib falls back to the user's cache folder when XDG_RUNTIME_DIR is unset. An existing folder
  // is not an error for g_mkdir_with_parents.
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / kAppId;
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("create folder {}: {}", folder.string(), g_strerror(errno)));
  }
  const std::filesystem::path file = folder / (name + ".png");
  GErrorOut error;
  // GLib writes a temporary file and renames it over the target, so a host loading the icon
  // meanwhile does not read a half-written PNG.
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()),
                           static_cast<gssize>(png.size()), error.out())) {
    return std::unexpected(fmt::format("write {}: {}", file.string(), error.message()));
  }
  // The folder is returned rather than the file, because hosts combine IconThemePath with
  // IconName: for the id "main" they get this folder and "pictavo-tray-main", without the
  // extension.
  return folder;
}

// dbusmenu reads an underscore as a mnemonic mark.
std::string dbusmenu_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    // Doubling makes the mark literal: "a_b" is sent as "a__b" and displayed as "a_b". Going byte
    // by byte is fine for UTF-8, where an underscore byte cannot be part of a longer character.
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

class StatusNotifierTray final : public Tray {
 public:
  // The session bus connection is shared within the process and may outlive the tray, so the
  // watch, the name and the exported object must be withdrawn explicitly, or their callbacks would
  // run on a dead object. Cancelling makes a pending registration finish as cancelled, which its
  // callback checks before touching the tray. Ids still 0 mean that step was never reached.
  ~StatusNotifierTray() override {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (name_ != 0) g_bus_unown_name(name_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
    if (cancel_) g_cancellable_cancel(cancel_.get());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon_) gtk_status_icon_set_visible(status_icon_.get(), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  std::expected<void, std::string> show(TrayIcon icon) override {
    // menu_ doubles as the mark that the tray was shown. It is set only after the icon has been
    // decoded and written, so a failure in those steps leaves show() free to be called again.
    if (menu_) return std::unexpected(std::string("show the tray icon: already shown"));
    auto pixbuf = decode_image(icon.png);
    if (!pixbuf) return std::unexpected(pixbuf.error());
    icon_name_ = fmt::format("pictavo-tray-{}", icon.id);
    auto folder = write_icon_file(icon_name_, icon.png);
    if (!folder) return std::unexpected(folder.error());
    theme_path_ = folder->string();
    id_ = fmt::format("{}.{}", kAppId, icon.id);
    tooltip_ = icon.tooltip;
    pixbuf_ = std::move(*pixbuf);
    on_item_ = std::move(icon.on_item);
    // A template image asks the host to recolour it; an icon given by file name is shown as
    // it is, which suits the light panels it is drawn for.
    menu_.reset(GTK_WIDGET(g_object_ref_sink(build_menu(icon.menu))));

    // Must exist before export_item(), whose watch leads to register_item() and its use of
    // cancel_.
    cancel_.reset(g_cancellable_new());
    // No session bus is not an error: bus_ stays null and the tray goes straight to the fallback
    // icon.
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus_) {
      if (auto exported = export_item(icon.menu); !exported) return exported;
    }
    // Either host may still start later and pick the icon up; until then only the hotkeys
    // reach the program.
    if (!watcher_runs(bus_.get()) && !system_tray_runs()) {
      logging::lib().warn("no tray host: the tray icon cannot be shown");
    }
    // With a bus, the name watch decides about the fallback. Without one there is no watch to do
    // it, so it is requested here.
    if (!bus_) show_fallback(true);
    return {};
  }

 private:
  // User data of one menu entry's signal handler. The id is a copy because the entries it comes
  // from live only as long as the show() call; the tray pointer is borrowed.
  struct ItemData {
    StatusNotifierTray* tray;
    std::string id;
  };

  // The order matters: the object and its menu are in place before the name is requested and the
  // watcher is told of it, so a host that reacts at once finds something to read. Requires a
  // non-null bus_.
  std::expected<void, std::string> export_item(const std::vector<TrayMenuEntry>& entries) {
    GErrorOut error;
    NodeInfoPtr node(g_dbus_node_info_new_for_xml(kItemXml, error.out()));
    if (!node) {
      return std::unexpected(fmt::format("describe the tray item: {}", error.message()));
    }
    // There is no property setter, as every property in kItemXml is read-only.
    static const GDBusInterfaceVTable vtable{call_method, get_property, nullptr, {}};
    // GDBus takes its own reference to the interface description, so node may be freed when this
    // function returns.
    registration_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0],
                                                      &vtable, this, nullptr, error.out());
    if (registration_ == 0) {
      return std::unexpected(fmt::format("export the tray item: {}", error.message()));
    }
    GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
    add_dbusmenu_items(root.get(), entries);
    menu_server_.reset(dbusmenu_server_new(kMenuPath));
    dbusmenu_server_set_root(menu_server_.get(), root.get());

    // Process 4242, for example, asks for org.kde.StatusNotifierItem-4242-1. The final number is
    // fixed, so the name tells processes apart, not several trays within one.
    bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
    name_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                         nullptr, nullptr, nullptr, nullptr);
    // GDBus calls one of the two handlers soon after this, even if the watcher is not running, so
    // the initial state needs no separate handling. They run again whenever the watcher comes or
    // goes, which registers the item anew after a desktop shell restarts.
    watch_ = g_bus_watch_name_on_connection(
        bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          guarded("tray watcher", [&] { static_cast<StatusNotifierTray*>(self)->register_item(); });
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
          guarded("tray watcher",
                  [&] { static_cast<StatusNotifierTray*>(self)->show_fallback(true); });
        },
        this, nullptr);
    return {};
  }

  // Runs each time the watcher appears. The call is asynchronous, so a slow watcher does not block
  // the main loop, and the icon's form changes only once the reply is in.
  void register_item() {
    g_dbus_connection_call(
        bus_.get(), kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer self) {
          GErrorOut error;
          GVariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          // This test must stay ahead of every use of self: the destructor cancels the call, but
          // the callback still arrives later, when the tray is already gone.
          if (g_error_matches(error.operator->(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          guarded("tray registration", [&] {
            auto* tray = static_cast<StatusNotifierTray*>(self);
            if (!reply) {
              logging::lib().warn("register the tray item: {}", error.message());
              tray->show_fallback(true);
              return;
            }
            tray->show_fallback(false);
          });
        },
        this);
  }

  // The XEmbed icon, for X11 desktops with a system tray and no StatusNotifierItem host.
  void show_fallback(bool shown) {
    // GtkStatusIcon works through the X11 system tray, so on other displays there is no fallback
    // and the call does nothing.
    if (!on_x11()) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!shown) {
      if (status_icon_) gtk_status_icon_set_visible(status_icon_.get(), FALSE);
      return;
    }
    // Created on first need, then merely hidden and shown again as the watcher comes and goes, so
    // the signals below are connected once.
    if (!status_icon_) {
      status_icon_.reset(gtk_status_icon_new_from_pixbuf(pixbuf_.get()));
      gtk_status_icon_set_title(status_icon_.get(), tooltip_.c_str());
      gtk_status_icon_set_tooltip_text(status_icon_.get(), tooltip_.c_str());
      gtk_status_icon_set_name(status_icon_.get(), id_.c_str());
      // The swapped form passes the tray as the first argument, which lets a one-parameter handler
      // serve both signals although "popup-menu" also carries a button and a time. Either click
      // opens the same menu.
      g_signal_connect_swapped(status_icon_.get(), "activate", G_CALLBACK(+[](gpointer self) {
                                 static_cast<StatusNotifierTray*>(self)->pop_up_menu();
                               }),
                               this);
      g_signal_connect_swapped(status_icon_.get(), "popup-menu", G_CALLBACK(+[](gpointer self) {
                                 static_cast<StatusNotifierTray*>(self)->pop_up_menu();
                               }),
                               this);
    }
    gtk_status_icon_set_visible(status_icon_.get(), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // Opens the GtkMenu where the pointer is: the icon's clicks, and a host that asks the item
  // to activate rather than show its exported menu.
  void pop_up_menu() {
    // On Wayland the request is dropped, leaving the host with the menu exported over dbusmenu.
    if (!on_x11()) return;
    // Without a triggering event the newer call finds no pointer to open at.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu_.get()), nullptr, nullptr, nullptr, nullptr, 0,
                   gtk_get_current_event_time());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // Answers the four methods of kItemXml. Activate and ContextMenu open the GTK menu at the
  // pointer, ignoring the coordinates sent; SecondaryActivate and Scroll have no effect.
  static void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer self) {
    guarded("tray item call", [&] {
      if (g_str_equal(method, "Activate") || g_str_equal(method, "ContextMenu")) {
        static_cast<StatusNotifierTray*>(self)->pop_up_menu();
      }
    });
    // Outside the guarded body so that ignored methods are answered too; a caller without a reply
    // would wait until its timeout. A null value stands for the empty result these methods
    // declare.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // GDBus takes over the returned variant, whose type must match the one in kItemXml. The last
  // line covers string properties only, so a new property of another type needs its own branch.
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError**, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    const auto text = [](const std::string& value) { return g_variant_new_string(value.c_str()); };
    if (g_str_equal(name, "Category")) return text("ApplicationStatus");
    if (g_str_equal(name, "Id")) return text(self->id_);
    if (g_str_equal(name, "Title")) return text(self->tooltip_);
    if (g_str_equal(name, "Status")) return text("Active");
    if (g_str_equal(name, "WindowId")) return g_variant_new_int32(0);
    if (g_str_equal(name, "IconName")) return text(self->icon_name_);
    if (g_str_equal(name, "IconThemePath")) return text(self->theme_path_);
    if (g_str_equal(name, "ItemIsMenu")) return g_variant_new_boolean(TRUE);
    if (g_str_equal(name, "Menu")) return g_variant_new_object_path(kMenuPath);
    if (g_str_equal(name, "ToolTip")) {
      // The fields are icon name, pixmaps, title and text; the tooltip goes in as the title. The
      // empty array is built separately because, having no elements, it needs its type stated.
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           self->tooltip_.c_str(), "");
    }
    return text("");  // OverlayIconName, AttentionIconName: none
  }

  // Mirrors build_menu() for hosts that draw the menu themselves, recursing into submenus. A new
  // entry kind has to be handled in both functions, or the two menus will differ.
  void add_dbusmenu_items(DbusmenuMenuitem* parent, const std::vector<TrayMenuEntry>& entries) {
    for (const auto& entry : entries) {
      GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
      switch (entry.kind) {
        case TrayMenuEntry::Kind::Separator:
          dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                         DBUSMENU_CLIENT_TYPES_SEPARATOR);
          break;
        case TrayMenuEntry::Kind::Submenu:
          dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                         dbusmenu_label(entry.text).c_str());
          // Tells the host that the entry opens a submenu; having children alone does not say so.
          dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                         DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
          add_dbusmenu_items(item.get(), entry.children);
          break;
        case TrayMenuEntry::Kind::Item:
          dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                         dbusmenu_label(entry.text).c_str());
          connect_item(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                         auto* activated = static_cast<ItemData*>(data);
                         activated->tray->chosen(*activated);
                       }),
                       entry.id);
          break;
      }
      // The parent takes its own reference, so the item survives when the local pointer is
      // released at the end of the pass.
      dbusmenu_menuitem_child_append(parent, item.get());
    }
  }

  // Both menus deliver their choices here. The callback is invoked from C signal code, hence the
  // guard, and an empty one is skipped.
  void chosen(const ItemData& item) {
    guarded("tray item", [&] {
      if (on_item_) on_item_(item.id);
    });
  }

  // The item owns its data: it goes when the item does.
  void connect_item(gpointer item, const char* signal, GCallback handler, const std::string& id) {
    g_signal_connect_data(
        item, signal, handler, new ItemData{this, id},
        [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags{});
  }

  // Returns a menu with a floating reference: show() sinks the outermost one, while a submenu is
  // taken over by its menu item. Labels are set without mnemonics, so underscores appear as
  // written and need no doubling as in dbusmenu_label().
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
          connect_item(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* activated = static_cast<ItemData*>(data);
                         activated->tray->chosen(*activated);
                       }),
                       entry.id);
          break;
      }
      // GTK 3 widgets start hidden, and popping up the menu does not show its entries.
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    return menu;
  }

  // Members are destroyed in reverse order, so the callback outlives the menus, the server and the
  // status icon that can lead to it.
  std::function<void(const std::string&)> on_item_;
  std::string id_;
  std::string tooltip_;
  std::string icon_name_;
  std::string theme_path_;
  std::string bus_name_;
  // Kept after show() because the fallback icon may be created much later, when the watcher
  // disappears.
  GObjectPtr<GdkPixbuf> pixbuf_;
  WidgetPtr menu_;
  GObjectPtr<GCancellable> cancel_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<DbusmenuServer> menu_server_;
  GObjectPtr<GtkStatusIcon> status_icon_;
  // For these three ids 0 means there is nothing to undo; GDBus does not hand it out as a valid
  // id.
  guint registration_ = 0;
  guint name_ = 0;
  guint watch_ = 0;
};

}  // namespace

// Touches neither GTK nor the bus; that begins with show(), so GTK has to be initialised by then.
std::unique_ptr<Tray> make_status_notifier_tray() { return std::make_unique<StatusNotifierTray>(); }

}  // namespace pictavo
