#include "lib/hotkeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "lib/accelerator.h"
#include "lib/app.h"
#include "lib/logging.h"
#include "lib/spawn_capture.h"
#include "lib/text.h"
#include "overlay/toast.h"

namespace pictavo {

std::expected<void, std::string> register_hotkeys(App& app, const Settings& settings) {
  GlobalShortcuts& service = *app.platform.shortcuts;
  service.unregister_all();
  std::vector<HotkeyBinding> bindings;
  const std::array<std::pair<const std::string*, CaptureMode>, 3> wanted = {{
      {&settings.hotkeyArea, CaptureMode::Area},
      {&settings.hotkeyFullscreen, CaptureMode::Fullscreen},
      {&settings.hotkeyWindow, CaptureMode::Window},
  }};
  for (auto [accelerator, mode] : wanted) {
    if (trim_unicode_space(*accelerator).empty()) continue;
    auto shortcut = parse_accelerator(*accelerator);
    if (!shortcut) {
      return std::unexpected(
          fmt::format("Invalid shortcut \"{}\": {}", *accelerator, shortcut.error()));
    }
    if (auto registered = service.register_shortcut(*shortcut); !registered) {
      return std::unexpected(
          fmt::format("Shortcut \"{}\" is unavailable: {}", *accelerator, registered.error()));
    }
    bindings.push_back({*shortcut, mode});
  }
  if (auto state = app.hotkeys.bindings.lock()) **state = std::move(bindings);
  return {};
}

void register_hotkeys_at_startup(App& app, const Settings& settings) {
  auto registered = register_hotkeys(app, settings);
  if (registered) return;
  logging::lib().warn("{}", registered.error());
  if (settings.hotkeyArea != "PrintScreen") {
    show_toast(app, registered.error());
    return;
  }
  Settings fallback = settings;
  fallback.hotkeyArea = kFallbackAreaHotkey;
  if (register_hotkeys(app, fallback)) {
    show_toast(app, "PrintScreen is taken. Using Ctrl+Shift+2 (see Settings)");
  } else {
    show_toast(app, registered.error());
  }
}

void on_hotkey(App& app, const Shortcut& shortcut, bool pressed) {
  if (!pressed) return;
  std::optional<CaptureMode> mode;
  {
    auto bindings = app.hotkeys.bindings.lock();
    if (!bindings) return;
    auto found = std::ranges::find(**bindings, shortcut, &HotkeyBinding::shortcut);
    if (found != (*bindings)->end()) mode = found->mode;
  }
  if (mode) spawn_capture(app, *mode, 0);
}

}  // namespace pictavo
