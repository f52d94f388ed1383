/*
 * Opens files, shows them in the file manager and switches starting at login. Opening goes through
 * xdg-open; revealing asks the file manager over the session bus and falls back to opening the
 * parent folder, either at once without a bus or from the reply callback when the call fails.
 */
#include "platform/linux/xdg_desktop.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <filesystem>

#include "lib/autostart_entry.h"
#include "lib/logging.h"
#include "platform/linux/callback_guard.h"
#include "platform/linux/gobject_ptr.h"

namespace pictavo {
namespace {

// Detached: a viewer that xdg-open runs in the foreground must never hold us up. The
// path travels as one argument, never through a shell.
std::expected<void, std::string> spawn_opener(const std::string& path) {
  const gchar* argv[] = {"xdg-open", path.c_str(), nullptr};
  GErrorOut error;
  // Success means only that the process started; what xdg-open does afterwards isn't reported.
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, error.out())) {
    return std::unexpected(error.message("xdg-open did not start"));
  }
  return {};
}

class XdgDesktop final : public Desktop {
 public:
  std::expected<void, std::string> open(const std::string& path) override {
    return spawn_opener(path);
  }

  std::expected<void, std::string> reveal(const std::string& path) override {
    // The conversion fails for a relative path, which ends the call here.
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return std::unexpected(fmt::format("not an absolute path: {}", path));
    if (bus() == nullptr) return spawn_opener(std::filesystem::path(path).parent_path().string());
    const gchar* uris[] = {uri.get(), nullptr};
    // On the heap because the reply comes after this method has returned. release() hands it to
    // the callback, which takes it back first thing, so it is freed whether the call worked or
    // not.
    auto folder = std::make_unique<std::string>(std::filesystem::path(path).parent_path().string());
    // Answered later; without a file manager that offers the call, the folder opens instead.
    g_dbus_connection_call(
        bus(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::string> parent(static_cast<std::string*>(data));
          GErrorOut error;
          GVariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          if (reply) return;
          guarded("revealing a file", [&] {
            if (auto opened = spawn_opener(*parent); !opened) {
              logging::lib().error("cannot open {}: {}", *parent, opened.error());
            }
          });
        },
        folder.release());
    // Means the request is on its way; a later failure of the fallback reaches only the log.
    return {};
  }

  std::expected<void, std::string> set_launch_at_login(bool enabled) override {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(fmt::format("cannot find this program: {}", error.message()));
    return set_autostart_file(g_get_user_config_dir(), enabled, login_program(executable));
  }

 private:
  GDBusConnection* bus() {
    // Only a connection is kept: after a failure the next call tries again.
    if (!bus_) bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return bus_.get();
  }
  GObjectPtr<GDBusConnection> bus_;
};

}  // namespace

std::unique_ptr<Desktop> make_xdg_desktop() { return std::make_unique<XdgDesktop>(); }

}  // namespace pictavo
