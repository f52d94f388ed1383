#include "lib/startup.h"

#include <cstddef>
#include <cstdlib>

#include "lib/app.h"
#include "lib/app_windows.h"
#include "lib/command_bridge.h"
#include "lib/content_security_policy.h"
#include "lib/durable_file.h"
#include "lib/hotkeys.h"
#include "lib/image_scheme.h"
#include "lib/logging.h"
#include "lib/page_ended.h"
#include "lib/settings_store.h"
#include "lib/spawn_capture.h"
#include "lib/text.h"
#include "lib/tray.h"
#include "overlay/overlay_windows.h"

namespace pictavo {
namespace {

// "n/a" when unset or not valid UTF-8.
std::string session_type() {
  const char* value = std::getenv("XDG_SESSION_TYPE");
  if (value == nullptr || !is_valid_utf8(value)) return "n/a";
  return value;
}

}  // namespace

void install_handlers(App& app, AssetLookup assets) {
  app.windows().install(web_handlers(app, std::move(assets)));
  app.platform.shortcuts->set_handler(
      [&app](const Shortcut& shortcut, bool pressed) { on_hotkey(app, shortcut, pressed); });
  app.loop().set_exit_filter(allow_exit);
}

WebHandlers web_handlers(App& app, AssetLookup assets) {
  return {std::move(assets),
          [&app](CommandCall call, CommandResponder respond) {
            handle_command(app, std::move(call), std::move(respond));
          },
          [&app](std::string path, SchemeResponder respond) {
            serve_image_request(app, std::move(path), std::move(respond));
          },
          kContentSecurityPolicy,
          [&app](const std::string& label, const std::string& reason) {
            on_page_ended(app, label, reason);
          }};
}

namespace {

// A process killed in the middle of a save leaves its hidden temporary file behind.
void clear_interrupted_writes(App& app) {
  const std::filesystem::path folders[] = {app.folders.data, app.folders.data / "history",
                                           current_settings(app).saveFolder};
  std::size_t removed = 0;
  for (const auto& folder : folders) removed += remove_interrupted_writes(folder);
  if (removed > 0) {
    logging::lib().info("removed {} temporary files of interrupted writes", removed);
  }
}

}  // namespace

std::expected<void, std::string> on_ready(App& app) {
  logging::lib().info("Pictavo starting, session={}", session_type());
  if (!app.platform.backend.empty()) {
    logging::lib().info("display backend: {}", app.platform.backend);
  }
  // The settings come first: the tray and the hotkeys read them. A capture asked for on the
  // command line comes last, once everything is in place.
  Settings loaded = load_settings(app.folders.data);
  if (auto settings = app.settings.lock()) **settings = std::move(loaded);
  if (auto tray = build_tray(app); !tray) return tray;
  // The pages take the desktop's light or dark preference from the web view.
  if (app.platform.appearance) {
    app.platform.appearance->follow_desktop([](ColorScheme scheme, std::string_view source) {
      logging::lib().info("colour scheme: {} ({})", color_scheme_name(scheme), source);
    });
  }
  register_hotkeys_at_startup(app, current_settings(app));
  // Key presses reach Pictavo from this line on.
  if (auto bindings = app.hotkeys.bindings.lock()) {
    logging::lib().info("hotkeys registered: {}", (*bindings)->size());
  }
  prepare_overlays(app);
  // Before the first capture, while no write of ours can be under way there.
  clear_interrupted_writes(app);
  handle_capture_args(app, app.args);
  return {};
}

void on_second_launch(App& app, const LaunchRequest& launch) {
  if (handle_capture_args(app, launch.args)) return;
  if (auto opened = open_app_window(app, "settings", "Pictavo Settings", 620, 680); !opened) {
    logging::lib().error("{}", opened.error());
  }
}

bool allow_exit(std::optional<int> status) { return status.has_value(); }

std::vector<std::string> restart_args(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Every "--capture" goes, not only the first: a later one would become the first.
    if (i > 0 && args[i] == "--capture") {
      const bool mode_follows =
          i + 1 < args.size() &&
          (args[i + 1] == "area" || args[i + 1] == "fullscreen" || args[i + 1] == "window");
      if (mode_follows) ++i;
      continue;
    }
    kept.push_back(args[i]);
  }
  return kept;
}

}  // namespace pictavo
