#include "platform/linux/linux_platform.h"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app_identity.h"
#include "lib/logging.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_dialogs.h"
#include "platform/linux/gtk_main_loop.h"
#include "platform/linux/layer_shell.h"
#include "platform/linux/overlay_placement.h"
#include "platform/linux/portal_appearance.h"
#include "platform/linux/shm_frame_sharing.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/linux/status_notifier_tray.h"
#include "platform/linux/sway_windows.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_screen_capture.h"
#include "platform/linux/wayland_shortcuts.h"
#include "platform/linux/web_extension_install.h"
#include "platform/linux/webkit_windows.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_shortcuts.h"
#include "platform/linux/xdg_desktop.h"
#include "platform/page_scripts.h"

namespace pictavo {

std::unique_ptr<SingleInstance> make_linux_single_instance(const AppFolders& folders) {
  return make_unix_socket_instance(linux_instance_socket(folders));
}

namespace {

// Frames reach the pages through shared memory when the extension that reads it is in
// place; without it publishing would only cost time, and pages use the image scheme.
std::optional<WebExtensionSetup> share_frames(const AppFolders& folders, Platform& platform) {
  if (!folders.runtime.is_absolute()) return std::nullopt;
  auto folder = folders.runtime / kAppId / "web-extension";
  if (auto installed = install_web_extension(folder, embedded_web_extension()); !installed) {
    logging::lib().warn("frames go through the image scheme: {}", installed.error());
    return std::nullopt;
  }
  auto sharing = make_shm_frame_sharing();
  WebExtensionSetup setup{folder, sharing->prefix()};
  platform.frame_sharing = std::move(sharing);
  return setup;
}

}  // namespace

namespace {

// The display's scale as GDK last reported it. Captures read it from worker threads, once
// per capture: the user may change the scale while the program runs.
std::atomic<double> display_scale = 1;

void read_display_scale(GdkDisplay* display) {
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary == nullptr) primary = gdk_display_get_monitor(display, 0);
  display_scale = primary != nullptr ? gdk_monitor_get_scale_factor(primary) : 1;
}

void on_scale_changed(GdkMonitor* monitor, GParamSpec*, gpointer) {
  read_display_scale(gdk_monitor_get_display(monitor));
}

void watch_monitor_scale(GdkMonitor* monitor) {
  g_signal_connect(monitor, "notify::scale-factor", G_CALLBACK(on_scale_changed), nullptr);
}

void on_monitor_added(GdkDisplay* display, GdkMonitor* monitor, gpointer) {
  watch_monitor_scale(monitor);
  read_display_scale(display);
}

void watch_display_scale(GdkDisplay* display) {
  read_display_scale(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    watch_monitor_scale(gdk_display_get_monitor(display, i));
  }
  g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitor_added), nullptr);
  g_signal_connect(
      display, "monitor-removed",
      G_CALLBACK(+[](GdkDisplay* shown, GdkMonitor*, gpointer) { read_display_scale(shown); }),
      nullptr);
}

// GDK picks Wayland when the session offers it; PICTAVO_BACKEND=x11|wayland pins the choice
// (tests, or X11 through XWayland).
std::expected<void, std::string> pin_backend() {
  const char* wanted = std::getenv("PICTAVO_BACKEND");
  if (wanted == nullptr || *wanted == '\0') return {};
  const std::string_view name(wanted);
  if (name != "x11" && name != "wayland") {
    return std::unexpected(fmt::format("PICTAVO_BACKEND is \"{}\": it takes x11 or wayland", name));
  }
  gdk_set_allowed_backends(wanted);
  return {};
}

// Pages are drawn in software (the views' hardware acceleration policy is "never"), so the
// program itself has no use for GL: GTK would still open GLX at start, and WebKit an EGL
// display when the web context is made, each loading Mesa's driver and libLLVM (8 MB of
// relocated data). Without an EGL display WebKit hands the pages' pixels over through shared
// memory, as it does in software anyway. Web processes need their display: they start later,
// with the environment as it was.
void skip_gl_at_start() {
  if (std::getenv("GDK_GL") == nullptr) setenv("GDK_GL", "disable", 0);
}

class WithoutEglVendors {
 public:
  WithoutEglVendors() {
    if (const char* dirs = std::getenv(kVariable)) saved_ = dirs;
    // A folder with no vendor files in it: libglvnd finds no EGL driver to load.
    setenv(kVariable, "/nonexistent/pictavo/egl_vendor.d", 1);
  }
  ~WithoutEglVendors() {
    if (saved_) {
      setenv(kVariable, saved_->c_str(), 1);
    } else {
      unsetenv(kVariable);
    }
  }
  WithoutEglVendors(const WithoutEglVendors&) = delete;
  WithoutEglVendors& operator=(const WithoutEglVendors&) = delete;

 private:
  static constexpr const char* kVariable = "__EGL_VENDOR_LIBRARY_DIRS";
  std::optional<std::string> saved_;
};

}  // namespace

std::expected<Platform, std::string> make_linux_platform(const AppFolders& folders) {
  static std::once_flag named;
  std::call_once(named, [] {
    // Captures talk to the X server from several threads, on connections of their own.
    XInitThreads();
    g_set_prgname(kAppId);
    g_set_application_name(kProductName);
  });
  if (auto pinned = pin_backend(); !pinned) return std::unexpected(pinned.error());
  skip_gl_at_start();
  if (!gtk_init_check(nullptr, nullptr)) {
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland) {
      return std::unexpected(
          fmt::format("cannot open display {} or Wayland display {}",
                      std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(unset)", wayland));
    }
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(
        fmt::format("cannot open display {}", display != nullptr ? display : "(DISPLAY is unset)"));
  }
  Platform platform;
  GdkDisplay* display = gdk_display_get_default();
  // The one place the backend is chosen: everything after it sits behind the interfaces.
  const bool wayland = GDK_IS_WAYLAND_DISPLAY(display);
  // Logged by start-up, after the line that opens each run of the log.
  platform.backend = wayland ? "wayland" : "x11";
  if (wayland) {
    set_page_session("wayland", sway_tree_available());
    platform.screen = make_wayland_screen_capture(display);
  } else {
    watch_display_scale(display);
    platform.screen =
        make_x11_screen_capture(gdk_display_get_name(display), [] { return display_scale.load(); });
  }
  auto loop = std::make_unique<GtkMainLoop>();
  std::unique_ptr<OverlayPlacement> placement;
  if (!wayland) {
    placement = make_x11_placement();
  } else if (layer_shell::supported()) {
    placement = make_layer_shell_placement();
  } else {
    placement = make_fullscreen_placement();
  }
  auto windows = [&] {
    WithoutEglVendors no_egl;
    return std::make_unique<WebKitWindows>(*loop, *platform.screen, std::move(placement),
                                           share_frames(folders, platform));
  }();
  platform.dialogs = std::make_unique<GtkDialogs>(*windows, *loop);
  platform.loop = std::move(loop);
  platform.clipboard = wayland ? make_wayland_clipboard() : make_gtk_clipboard();
  platform.shortcuts = wayland ? make_wayland_shortcuts() : make_x11_shortcuts();
  platform.desktop = make_xdg_desktop();
  platform.tray = make_status_notifier_tray();
  platform.appearance = make_portal_appearance();
  platform.windows = std::move(windows);
  return platform;
}

std::string exec_fresh_instance(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  return fmt::format("cannot restart {}: {}", args.empty() ? "" : args[0], std::strerror(errno));
}

}  // namespace pictavo
