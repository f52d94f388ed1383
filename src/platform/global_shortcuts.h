#pragma once
// System-wide hotkeys. Main thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace pictavo {

enum ModifierBits : std::uint8_t { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

// A parsed accelerator: a set of modifiers and one key by its canonical name ("A", "7",
// "F5", "PrintScreen", "Space", …).
struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string key;
  bool operator==(const Shortcut&) const = default;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Every hotkey this program registered.
  virtual void unregister_all() = 0;
  // Fails with the service's text when another program holds the combination or this one
  // registered it already.
  virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
  // Called for presses and releases of registered shortcuts, on the main thread.
  virtual void set_handler(std::function<void(const Shortcut&, bool pressed)> handler) = 0;
};

}  // namespace pictavo
