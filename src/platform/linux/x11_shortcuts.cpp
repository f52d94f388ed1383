/*
 * Turns key combinations into key grabs on the X root window and reports their presses and
 * releases to one handler. Registering translates the key name to a keysym and the keysym to
 * keycodes, then grabs each keycode under several lock-key states. The resulting Grab is kept so
 * that events can be matched and the grabs undone. Events arrive by two routes, a filter on the
 * root window and the application-wide GDK event handler; both end in deliver(), which compares
 * keycode and modifiers with the stored grabs.
 */
#include "platform/linux/x11_shortcuts.h"

// Before GDK, which brings in Xlib and its macros.
#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/linux/callback_guard.h"

// After GDK: Xlib's macros clash with C++ names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/x11_ptr.h"

namespace pictavo {
namespace {

// The modifier bits that count when an event is matched. Caps Lock and mouse button bits lie
// outside, so they don't stop a hotkey from matching.
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Letters give the lowercase keysym because keycodes_for() looks at the unshifted level, where a
// letter key produces its lowercase symbol.
std::optional<KeySym> keysym_for(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + (key[0] - 'A');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
  // "F12" gives 12 and so XK_F1 + 11. "F0" and "F25" fail the range check, match nothing in the
  // table and end as nullopt.
  if (key.size() >= 2 && key[0] == 'F') {
    int number = std::atoi(key.c_str() + 1);
    if (number >= 1 && number <= 24) return XK_F1 + (number - 1);
  }
  static const std::array<std::pair<const char*, KeySym>, 19> named = {{
      {"PrintScreen", XK_Print},
      {"Space", XK_space},
      {"Insert", XK_Insert},
      {"Delete", XK_Delete},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Prior},
      {"PageDown", XK_Next},
      {"Up", XK_Up},
      {"Down", XK_Down},
      {"Left", XK_Left},
      {"Right", XK_Right},
      {"Tab", XK_Tab},
      {"Enter", XK_Return},
      {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace},
      {"Pause", XK_Pause},
      {"ScrollLock", XK_Scroll_Lock},
      {"NumLock", XK_Num_Lock},
  }};
  for (auto [name, sym] : named) {
    if (key == name) return sym;
  }
  return std::nullopt;
}

unsigned x_modifiers(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kCtrl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

// Every keycode that produces the keysym without a level shift: Xvfb maps Print to two.
std::vector<KeyCode> keycodes_for(Display* display, KeySym sym) {
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  std::vector<KeyCode> codes;
  for (int code = min_code; code <= max_code; ++code) {
    // Group 0, level 0: the first layout without Shift.
    if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0) == sym) {
      codes.push_back(static_cast<KeyCode>(code));
    }
  }
  return codes;
}

// The modifier map has eight rows of max_keypermod keycodes, and the row number is the modifier's
// bit: Num Lock in row 4 gives 1 << 4, which is Mod2Mask. Unused slots hold 0, so a keyboard
// without Num Lock must not be searched for keycode 0. The answer is then 0.
unsigned num_lock_mask(Display* display) {
  KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifiermapPtr map(XGetModifierMapping(display));
  unsigned mask = 0;
  for (int modifier = 0; map && modifier < 8 && num_lock != 0; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) mask = 1u << modifier;
    }
  }
  return mask;
}

// Keeps the keycodes that were really grabbed, so that releasing doesn't depend on looking them up
// again. `modifiers` holds no lock bits.
struct Grab {
  Shortcut shortcut;
  unsigned modifiers;
  std::vector<KeyCode> keycodes;
};

class X11Shortcuts final : public GlobalShortcuts {
 public:
  X11Shortcuts()
      : display_(gdk_display_get_default()),
        xdisplay_(gdk_x11_display_get_xdisplay(display_)),
        root_(DefaultRootWindow(xdisplay_)),
        num_lock_(num_lock_mask(xdisplay_)) {
    gdk_window_add_filter(gdk_get_default_root_window(), &X11Shortcuts::filter, this);
    // While an overlay holds the keyboard the grabs on the root never fire: the hotkey
    // arrives at the overlay as an ordinary key event instead, and is caught here.
    gdk_event_handler_set(&X11Shortcuts::on_event, this, nullptr);
  }

  // Both callbacks hold a plain `this`, so they must be gone before the object is. The event
  // handler goes back to gtk_main_do_event, without which GTK's widgets would get no events.
  ~X11Shortcuts() override {
    unregister_all();
    gdk_event_handler_set(
        +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
    gdk_window_remove_filter(gdk_get_default_root_window(), &X11Shortcuts::filter, this);
  }

  void unregister_all() override {
    for (const Grab& grab : grabs_) ungrab(grab.keycodes, grab.modifiers);
    grabs_.clear();
    // Xlib only buffers the ungrab requests; the flush sends them now.
    gdk_display_flush(display_);
  }

  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override {
    // X lets the same client grab a combination twice without an error, so a duplicate has to be
    // found here.
    if (std::ranges::any_of(grabs_, [&](const Grab& grab) { return grab.shortcut == shortcut; })) {
      return std::unexpected(std::string("Pictavo already uses this combination"));
    }
    auto sym = keysym_for(shortcut.key);
    if (!sym) return std::unexpected(fmt::format("no key named {} on this system", shortcut.key));
    std::vector<KeyCode> codes = keycodes_for(xdisplay_, *sym);
    if (codes.empty()) {
      return std::unexpected(fmt::format("the keyboard has no {} key", shortcut.key));
    }
    unsigned modifiers = x_modifiers(shortcut.modifiers);
    // XGrabKey answers nothing: a refusal comes later as an X error. Popping the trap waits for
    // the server, so errors from the whole batch are seen there.
    gdk_x11_display_error_trap_push(display_);
    for (KeyCode code : codes) {
      // X compares modifiers exactly, so Ctrl+Print with Num Lock on needs a grab of its own. A
      // key with two keycodes takes 2 × 4 = 8 grabs.
      for (unsigned lock : variants()) {
        XGrabKey(xdisplay_, code, modifiers | lock, root_, False, GrabModeAsync, GrabModeAsync);
      }
    }
    if (gdk_x11_display_error_trap_pop(display_) != 0) {
      // Another program grabbed (part of) it: give back whatever we did get.
      gdk_x11_display_error_trap_push(display_);
      ungrab(codes, modifiers);
      gdk_x11_display_error_trap_pop_ignored(display_);
      return std::unexpected(std::string("another program holds this key combination"));
    }
    // Stored only once the whole batch succeeded, so deliver() never matches a half-grabbed
    // combination.
    grabs_.push_back({shortcut, modifiers, std::move(codes)});
    return {};
  }

  void set_handler(std::function<void(const Shortcut&, bool)> handler) override {
    handler_ = std::move(handler);
  }

 private:
  // Without a Num Lock modifier the last two entries repeat the first two, which only repeats the
  // same grab.
  std::array<unsigned, 4> variants() const {
    return {0u, static_cast<unsigned>(LockMask), num_lock_, LockMask | num_lock_};
  }

  void ungrab(const std::vector<KeyCode>& codes, unsigned modifiers) {
    for (KeyCode code : codes) {
      for (unsigned lock : variants()) XUngrabKey(xdisplay_, code, modifiers | lock, root_);
    }
  }

  // Answers whether the key was a hotkey, and hands it on when it was.
  bool deliver(unsigned keycode, unsigned state, bool pressed) const {
    state &= kModifierMask;
    for (const Grab& grab : grabs_) {
      // An exact match: Ctrl+Shift+A doesn't trigger a grab for Ctrl+A.
      if (grab.modifiers != state) continue;
      if (std::ranges::find(grab.keycodes, keycode) == grab.keycodes.end()) continue;
      // Without a handler the key still counts as a hotkey and is swallowed.
      if (handler_) guarded("hotkey", [&] { handler_(grab.shortcut, pressed); });
      return true;
    }
    return false;
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    bool hotkey = static_cast<X11Shortcuts*>(data)->deliver(event->xkey.keycode, event->xkey.state,
                                                            event->type == KeyPress);
    return hotkey ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }

  // Stands in for GTK's own handler for all events, so whatever isn't a hotkey must be passed on
  // to gtk_main_do_event.
  static void on_event(GdkEvent* event, gpointer data) {
    if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) {
      const GdkEventKey& key = event->key;
      if (static_cast<X11Shortcuts*>(data)->deliver(key.hardware_keycode, key.state,
                                                    event->type == GDK_KEY_PRESS)) {
        return;
      }
    }
    gtk_main_do_event(event);
  }

  GdkDisplay* display_;
  Display* xdisplay_;
  Window root_;
  unsigned num_lock_;
  std::vector<Grab> grabs_;
  std::function<void(const Shortcut&, bool)> handler_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_shortcuts() { return std::make_unique<X11Shortcuts>(); }

}  // namespace pictavo
