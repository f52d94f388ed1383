#include "platform/linux/portal_appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/logging.h"
#include "platform/linux/callback_guard.h"
#include "platform/linux/gobject_ptr.h"

namespace pictavo {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// The portal's color-scheme values; 0 is "no preference".
constexpr std::uint32_t kPortalDark = 1;
constexpr std::uint32_t kPortalLight = 2;

// The number inside however many variants wrap it: Read nests one more than ReadOne.
std::optional<std::uint32_t> portal_number(GVariant* value) {
  GVariantPtr current(g_variant_ref(value));
  while (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT)) {
    current.reset(g_variant_get_variant(current.get()));
  }
  if (!g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(current.get());
}

std::optional<ColorScheme> portal_scheme(std::optional<std::uint32_t> number) {
  if (number == kPortalDark) return ColorScheme::Dark;
  if (number == kPortalLight) return ColorScheme::Light;
  return std::nullopt;
}

bool names_dark(const char* theme) {
  return theme != nullptr && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, ":dark"));
}

// What WebKitGTK answers prefers-color-scheme with: the prefer-dark flag, or a theme whose
// name says dark (GTK_THEME=Adwaita:dark too).
ColorScheme gtk_scheme(GtkSettings* settings) {
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, kPreferDark, &prefer_dark, "gtk-theme-name", &theme, nullptr);
  GCharPtr owned_theme(theme);
  const bool dark = prefer_dark || names_dark(theme) || names_dark(g_getenv("GTK_THEME"));
  return dark ? ColorScheme::Dark : ColorScheme::Light;
}

bool cancelled(const GErrorOut& error) {
  return error && g_error_matches(error.operator->(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

class PortalAppearance final : public Appearance {
 public:
  PortalAppearance() : settings_(gtk_settings_get_default()), cancel_(g_cancellable_new()) {}

  PortalAppearance(const PortalAppearance&) = delete;
  PortalAppearance& operator=(const PortalAppearance&) = delete;

  ~PortalAppearance() override {
    // Replies still on their way find the cancellation and leave this object alone.
    g_cancellable_cancel(cancel_.get());
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    for (gulong handler : gtk_handlers_) g_signal_handler_disconnect(settings_, handler);
  }

  void follow_desktop(std::function<void(ColorScheme, std::string_view)> changed) override {
    changed_ = std::move(changed);
    if (settings_ == nullptr) return;  // no display: nothing shows pages anyway
    // The theme can change under us too (XSETTINGS), and WebKit follows it on its own.
    for (const char* property :
         {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
      gtk_handlers_.push_back(
          g_signal_connect(settings_, property, G_CALLBACK(on_gtk_setting), this));
    }
    report();
    g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), on_bus, this);
  }

 private:
  static void on_gtk_setting(GtkSettings*, GParamSpec*, gpointer self) {
    guarded("appearance: GTK setting", [&] { static_cast<PortalAppearance*>(self)->report(); });
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GErrorOut error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, error.out()));
    if (cancelled(error)) return;
    guarded("appearance: session bus", [&] {
      auto* self = static_cast<PortalAppearance*>(data);
      if (!bus) {
        logging::lib().info("no session bus, the GTK theme sets the colour scheme: {}",
                            error.message());
        return;
      }
      self->bus_ = std::move(bus);
      self->subscription_ = g_dbus_connection_signal_subscribe(
          self->bus_.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath,
          kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, self, nullptr);
      // Follows the portal while it runs, without starting it: its start brings up several
      // services, and whoever starts it later is heard here.
      self->watch_ = g_bus_watch_name_on_connection(
          self->bus_.get(), kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_portal_appeared,
          on_portal_vanished, self, nullptr);
    });
  }

  static void on_portal_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
    guarded("appearance: portal appeared", [&] {
      // Read, not ReadOne: older portals (Debian 12's 1.16) have only Read.
      g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                             g_variant_new("(ss)", kAppearance, kColorScheme),
                             G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                             static_cast<PortalAppearance*>(self)->cancel_.get(), on_read, self);
    });
  }

  static void on_portal_vanished(GDBusConnection*, const gchar*, gpointer self) {
    guarded("appearance: portal vanished",
            [&] { static_cast<PortalAppearance*>(self)->take_portal(std::nullopt); });
  }

  static void on_read(GObject* bus, GAsyncResult* result, gpointer data) {
    GErrorOut error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
    if (cancelled(error)) return;
    guarded("appearance: portal reply", [&] {
      auto* self = static_cast<PortalAppearance*>(data);
      if (!reply) {
        // A portal without the appearance setting is no fault: the GTK theme decides.
        logging::lib().info("reading the desktop's colour scheme failed: {}", error.message());
        self->take_portal(std::nullopt);
        return;
      }
      GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
      self->take_portal(portal_number(value.get()));
    });
  }

  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self) {
    guarded("appearance: setting changed", [&] {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
      const gchar* space = nullptr;
      const gchar* key = nullptr;
      GVariant* raw_value = nullptr;
      g_variant_get(parameters, "(&s&sv)", &space, &key, &raw_value);
      GVariantPtr value(raw_value);
      if (g_strcmp0(space, kAppearance) != 0 || g_strcmp0(key, kColorScheme) != 0) return;
      static_cast<PortalAppearance*>(self)->take_portal(portal_number(value.get()));
    });
  }

  // The portal's preference overrides GTK's prefer-dark flag; with none, GTK's own comes back.
  void take_portal(std::optional<std::uint32_t> number) {
    portal_ = portal_scheme(number);
    if (portal_) {
      g_object_set(settings_, kPreferDark, *portal_ == ColorScheme::Dark, nullptr);
      overriding_ = true;
    } else if (overriding_) {
      gtk_settings_reset_property(settings_, kPreferDark);
      overriding_ = false;
    }
    report();
  }

  void report() {
    const ColorScheme shown = gtk_scheme(settings_);
    // A light preference loses against a theme that is dark itself.
    std::string source = portal_ == shown ? "desktop appearance setting" : "GTK theme";
    if (reported_ && reported_->first == shown && reported_->second == source) return;
    reported_.emplace(shown, source);
    if (changed_) changed_(shown, source);
  }

  GtkSettings* settings_;  // GTK's own, for as long as the display is open
  GObjectPtr<GCancellable> cancel_;
  GObjectPtr<GDBusConnection> bus_;
  guint watch_ = 0;
  guint subscription_ = 0;
  std::vector<gulong> gtk_handlers_;
  std::optional<ColorScheme> portal_;  // while the portal states a preference
  bool overriding_ = false;            // the prefer-dark flag is ours, not GTK's own
  std::optional<std::pair<ColorScheme, std::string>> reported_;
  std::function<void(ColorScheme, std::string_view)> changed_;
};

}  // namespace

std::unique_ptr<Appearance> make_portal_appearance() {
  return std::make_unique<PortalAppearance>();
}

}  // namespace pictavo
