/*
 * Turns the three shortcut texts of the settings into registrations with the platform's shortcut
 * service, and presses into captures. Registration goes through one routine that clears the
 * service and starts over, so changing one key registers the others again too. Two sets of texts
 * are remembered, what the settings asked for and what is really held; they part when the start-up
 * fallback steps in.
 */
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

namespace {

HotkeyTexts hotkey_texts(const Settings& settings) {
  return {settings.hotkeyArea, settings.hotkeyFullscreen, settings.hotkeyWindow};
}

std::expected<void, std::string> register_texts(App& app, const HotkeyTexts& texts) {
  GlobalShortcuts& service = *app.platform.shortcuts;
  service.unregister_all();
  // Stays empty if a text below fails, which tells change_hotkeys that no complete set is held.
  app.hotkeys.registration.reset();
  std::vector<HotkeyBinding> bindings;
  const std::array<std::pair<const std::string*, CaptureMode>, 3> wanted = {{
      {&texts.area, CaptureMode::Area},
      {&texts.fullscreen, CaptureMode::Fullscreen},
      {&texts.window, CaptureMode::Window},
  }};
  for (auto [accelerator, mode] : wanted) {
    // A blank text means no hotkey for that mode, not an error.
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
  app.hotkeys.registration = HeldHotkeys{texts, texts};
  return {};
}

}  // namespace

std::expected<void, std::string> register_hotkeys(App& app, const Settings& settings) {
  return register_texts(app, hotkey_texts(settings));
}

std::expected<void, std::string> change_hotkeys(App& app, const Settings& current,
                                                const Settings& next) {
  // A copy, since registering clears the record and the way back below needs it.
  const std::optional<HeldHotkeys> before = app.hotkeys.registration;
  // Registering PrintScreen anew while another program holds it would fail and drop the
  // fallback that works.
  if (before && before->wanted == hotkey_texts(next)) return {};
  auto registered = register_hotkeys(app, next);
  if (registered) return {};
  // What was held a moment ago, fallback and all; the record alone may name a taken key.
  if (!before) {
    (void)register_hotkeys(app, current);
  } else if (register_texts(app, before->held)) {
    // register_texts recorded the held texts as the wanted ones too. The old record keeps them
    // apart: with PrintScreen wanted and the fallback held, saving unchanged settings must still
    // match `wanted` and return early.
    app.hotkeys.registration = before;
  }
  return registered;
}

void register_hotkeys_at_startup(App& app, const Settings& settings) {
  auto registered = register_hotkeys(app, settings);
  if (registered) return;
  logging::lib().warn("{}", registered.error());
  if (settings.hotkeyArea != "PrintScreen") {
    show_toast(app, registered.error());
    return;
  }
  // Only the area key gives way. The other two are tried again as set, so a failure of either ends
  // the fallback as well.
  Settings fallback = settings;
  fallback.hotkeyArea = kFallbackAreaHotkey;
  if (register_hotkeys(app, fallback)) {
    app.hotkeys.registration->wanted = hotkey_texts(settings);
    show_toast(app, "PrintScreen is taken. Using Ctrl+Shift+2 (see Settings)");
  } else {
    show_toast(app, registered.error());
  }
}

void on_hotkey(App& app, const Shortcut& shortcut, bool pressed) {
  if (!pressed) return;
  std::optional<CaptureMode> mode;
  {
    // The mode is copied out and the lock released before the capture starts.
    auto bindings = app.hotkeys.bindings.lock();
    if (!bindings) return;
    auto found = std::ranges::find(**bindings, shortcut, &HotkeyBinding::shortcut);
    if (found != (*bindings)->end()) mode = found->mode;
  }
  if (mode) spawn_capture(app, *mode, 0);
}

}  // namespace pictavo
