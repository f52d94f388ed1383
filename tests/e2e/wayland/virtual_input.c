// A virtual pointer and keyboard kept in the compositor's seat for as long as a test runs. A
// headless seat has no input device, so without them clients get neither pointer nor keyboard,
// and a keyboard that lives for one call only loses keys sent to freshly mapped surfaces.
//
//   virtual_input WIDTH HEIGHT      (the layout's total size, for absolute motion)
//
// Reads one command per line on stdin and answers one line per command, "ok" once a round trip
// shows the compositor has it, or "error: <reason>":
//   move X Y          pointer to X,Y in layout coordinates
//   down [BUTTON]     press left (or middle, right)
//   up [BUTTON]       release it
//   scroll STEPS      wheel steps, positive down
//   key NAME          press and release an xkb keysym, with modifiers: ctrl+c, shift+Print
//   type TEXT         the characters of TEXT, one after another
#define _GNU_SOURCE
#include <errno.h>
#include <linux/input-event-codes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

// What the commands share: the connection, the globals bound from the registry, the two virtual
// devices made from them, and the xkb side of the keyboard. The keymap here must be the one sent
// to the compositor, because key codes and modifier masks are worked out from it. The state
// follows each key sent, so it has to see every press and release. Width and height are the extent
// that absolute positions are measured against.
struct input {
  struct wl_display* display;
  struct wl_seat* seat;
  struct zwlr_virtual_pointer_manager_v1* pointer_manager;
  struct zwp_virtual_keyboard_manager_v1* keyboard_manager;
  struct zwlr_virtual_pointer_v1* pointer;
  struct zwp_virtual_keyboard_v1* keyboard;
  struct xkb_keymap* keymap;
  struct xkb_state* state;
  uint32_t width, height;
};

// Runs once per advertised global while main waits in its first round trip. It binds what the tool
// needs at version 1; a field still NULL afterwards is how main learns that the compositor lacks
// that interface.
static void on_global(void* data, struct wl_registry* registry, uint32_t name,
                      const char* interface, uint32_t version) {
  (void)version;
  struct input* in = data;
  // Only the first seat is kept, and both devices are created in it.
  if (strcmp(interface, wl_seat_interface.name) == 0 && in->seat == NULL) {
    in->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    in->pointer_manager =
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    in->keyboard_manager =
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  }
}

// Nothing to do, but the entry must exist: libwayland aborts when an event arrives for a NULL
// listener function.
static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Computed in 64 bits, then cut to the 32 bits the protocol carries: 5 s and 250000000 ns give
  // 5250. The value wraps after about 49.7 days, so only differences between nearby times mean
  // anything.
  return (uint32_t)((uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u);
}

// The keymap travels as a file the compositor maps; a memfd needs no folder.
static const char* send_keymap(struct input* in) {
  struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == NULL) return "cannot create an xkb context";
  // The layout is named outright so that a character maps to the same key whatever layout the test
  // machine uses.
  const struct xkb_rule_names names = {.layout = "us"};
  in->keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // The keymap holds its own reference to the context, so ours can go at once.
  xkb_context_unref(context);
  if (in->keymap == NULL) return "cannot compile the us keymap";
  in->state = xkb_state_new(in->keymap);
  char* text = xkb_keymap_get_as_string(in->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == NULL || in->state == NULL) return "cannot serialise the keymap";
  // The terminating NUL is written and counted too, so that a receiver mapping the file can read
  // it as a C string.
  const size_t size = strlen(text) + 1;
  const int fd = memfd_create("virtual-input-keymap", MFD_CLOEXEC);
  bool written = fd >= 0 && write(fd, text, size) == (ssize_t)size;
  free(text);
  if (!written) {
    if (fd >= 0) close(fd);
    return "cannot write the keymap to a memfd";
  }
  // Has to come before the first key: the protocol makes a key request without a keymap an error.
  zwp_virtual_keyboard_v1_keymap(in->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 (uint32_t)size);
  // libwayland duplicates the descriptor when it queues the request, so our copy may be closed
  // before anything is flushed.
  close(fd);
  return NULL;
}

// The key and the shift level that produce `sym` in the first layout.
static bool find_key(struct input* in, xkb_keysym_t sym, xkb_keycode_t* code,
                     xkb_level_index_t* level) {
  const xkb_keycode_t min = xkb_keymap_min_keycode(in->keymap);
  const xkb_keycode_t max = xkb_keymap_max_keycode(in->keymap);
  // Level 0 is searched over all keys before level 1, so a key that needs no Shift wins. "a" is
  // found at level 0 and "A" at level 1 of the same key. Higher levels are left out because
  // press_chord can only add Shift.
  for (xkb_level_index_t l = 0; l < 2; ++l) {
    for (xkb_keycode_t k = min; k <= max; ++k) {
      const xkb_keysym_t* syms = NULL;
      if (xkb_keymap_key_get_syms_by_level(in->keymap, k, 0, l, &syms) == 1 && syms[0] == sym) {
        *code = k;
        *level = l;
        return true;
      }
    }
  }
  return false;
}

// Evdev code for an xkb keycode, and the seat's modifiers updated from our own state so that
// clients and bindings see the same mask a real keyboard would give.
static void send_key(struct input* in, xkb_keycode_t code, bool down) {
  // xkb keycodes are evdev codes plus 8, and the protocol wants the evdev code: the A key is 38 in
  // the keymap and 30 on the wire.
  zwp_virtual_keyboard_v1_key(
      in->keyboard, now_ms(), code - 8,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // The call returns a mask of what changed. A plain letter changes nothing and sends no
  // modifiers; pressing or releasing Shift or Control does, and the new masks follow the key.
  if (xkb_state_update_key(in->state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0) {
    zwp_virtual_keyboard_v1_modifiers(
        in->keyboard, xkb_state_serialize_mods(in->state, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(in->state, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(in->state, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(in->state, XKB_STATE_LAYOUT_EFFECTIVE));
  }
}

// Names a chord may use for modifiers, compared without regard to case. Aliases share a keysym,
// and the left-hand key stands for each modifier.
static const struct {
  const char* name;
  const char* keysym;
} modifier_names[] = {
    {"ctrl", "Control_L"}, {"control", "Control_L"}, {"shift", "Shift_L"}, {"alt", "Alt_L"},
    {"super", "Super_L"},  {"mod4", "Super_L"},      {"logo", "Super_L"},
};

// Presses the modifiers, then the key (adding Shift when the keysym sits on the shift level),
// and releases all in reverse order.
static const char* press_chord(struct input* in, xkb_keycode_t* held, size_t count,
                               xkb_keycode_t code, xkb_level_index_t level) {
  // Zero stands for "no extra Shift". Shift is looked up before anything is pressed, so a failure
  // here leaves no key held down.
  xkb_keycode_t shift = 0;
  if (level == 1) {
    xkb_level_index_t unused;
    if (!find_key(in, XKB_KEY_Shift_L, &shift, &unused)) return "the keymap has no Shift_L";
  }
  // For ctrl+A the sequence is Control down, Shift down, A key down, A key up, Shift up, Control
  // up. Releasing everything matters because the keyboard outlives the command, and a modifier
  // left down would alter the next one.
  for (size_t i = 0; i < count; ++i) send_key(in, held[i], true);
  if (shift) send_key(in, shift, true);
  send_key(in, code, true);
  send_key(in, code, false);
  if (shift) send_key(in, shift, false);
  for (size_t i = count; i-- > 0;) send_key(in, held[i], false);
  return NULL;
}

// Cuts the chord in place at each '+': the parts before the last become held keycodes, the last
// names the key. "ctrl+shift+Print" holds two modifiers and presses Print. Everything is resolved
// before press_chord sends the first event, so an unknown name sends nothing. Returns NULL on
// success, otherwise the reason.
static const char* key_command(struct input* in, char* chord, char* error, size_t error_size) {
  xkb_keycode_t held[8];
  size_t count = 0;
  char* name = chord;
  // A '+' that ends the text is no separator and stays part of the last name.
  for (char* plus; (plus = strchr(name, '+')) != NULL && plus[1] != '\0'; name = plus + 1) {
    *plus = '\0';
    const char* keysym = NULL;
    for (size_t i = 0; i < sizeof modifier_names / sizeof modifier_names[0]; ++i) {
      if (strcasecmp(name, modifier_names[i].name) == 0) keysym = modifier_names[i].keysym;
    }
    // The count is tested before held is written, so a ninth modifier is refused rather than
    // stored past the array.
    if (keysym == NULL || count == sizeof held / sizeof held[0]) {
      snprintf(error, error_size, "unknown modifier \"%s\" (ctrl, shift, alt, super)", name);
      return error;
    }
    xkb_level_index_t level;
    if (!find_key(in, xkb_keysym_from_name(keysym, XKB_KEYSYM_NO_FLAGS), &held[count++], &level)) {
      snprintf(error, error_size, "the keymap has no %s", keysym);
      return error;
    }
  }
  xkb_keysym_t sym = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
  // Exact spelling goes first because case carries meaning: "a" and "A" are different keysyms.
  // Ignoring case is the fallback that lets "return" find Return.
  if (sym == XKB_KEY_NoSymbol) sym = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
  xkb_keycode_t code;
  xkb_level_index_t level;
  if (sym == XKB_KEY_NoSymbol || !find_key(in, sym, &code, &level)) {
    snprintf(error, error_size, "no key gives \"%s\" in the us layout", name);
    return error;
  }
  return press_chord(in, held, count, code, level);
}

// Sends each character as its own chord, so Shift is pressed and released again for every capital.
// It stops at the first character it cannot decode or type; those before it have already been
// sent.
static const char* type_command(struct input* in, const char* text, char* error,
                                size_t error_size) {
  for (const unsigned char* p = (const unsigned char*)text; *p;) {
    // UTF-8 by hand: the tool runs in whatever locale the test has.
    uint32_t cp = *p;
    // The lead byte gives the number of continuation bytes: 0x61 has none, 0xC3 one, 0xE2 two. A
    // byte from 0x80 to 0xBF cannot start a character and gives -1.
    int extra = cp < 0x80 ? 0 : cp >= 0xf0 ? 3 : cp >= 0xe0 ? 2 : cp >= 0xc0 ? 1 : -1;
    if (extra < 0) {
      snprintf(error, error_size, "the text is not UTF-8");
      return error;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1f, 0x0f or 0x07 for one, two or
    // three further bytes. For C3 A9 the lead leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9,
    // which is é.
    cp = extra == 0 ? cp : cp & (0x3fu >> extra);
    for (int i = 1; i <= extra; ++i) {
      // The terminating NUL fails this test too, so a sequence cut short at the end of the text is
      // never read past its end.
      if ((p[i] & 0xc0) != 0x80) {
        snprintf(error, error_size, "the text is not UTF-8");
        return error;
      }
      cp = (cp << 6) | (p[i] & 0x3fu);
    }
    p += extra + 1;
    const xkb_keysym_t sym = cp == '\n'   ? XKB_KEY_Return
                             : cp == '\t' ? XKB_KEY_Tab
                                          : xkb_utf32_to_keysym(cp);
    xkb_keycode_t code;
    xkb_level_index_t level;
    if (sym == XKB_KEY_NoSymbol || !find_key(in, sym, &code, &level)) {
      snprintf(error, error_size, "no key types U+%04X in the us layout", cp);
      return error;
    }
    const char* failed = press_chord(in, NULL, 0, code, level);
    if (failed) return failed;
  }
  return NULL;
}

// A missing name counts as left, so a bare "down" presses the left button. An unknown name leaves
// *button unset.
static bool button_code(const char* name, uint32_t* button) {
  if (name == NULL || strcmp(name, "left") == 0) {
    *button = BTN_LEFT;
  } else if (strcmp(name, "middle") == 0) {
    *button = BTN_MIDDLE;
  } else if (strcmp(name, "right") == 0) {
    *button = BTN_RIGHT;
  } else {
    return false;
  }
  return true;
}

// Carries out one command, cutting the line up in place. NULL means the requests were queued, not
// that the compositor has them; main's round trip sees to that. A returned reason may live in the
// error buffer, so it must be used before the next call.
static const char* run(struct input* in, char* line, char* error, size_t error_size) {
  char* rest = line;
  // Without a space in the line strsep sets rest to NULL, which is why the branches test it before
  // reading arguments.
  const char* verb = strsep(&rest, " ");
  if (strcmp(verb, "move") == 0) {
    long x, y;
    char end;
    // The final %c catches trailing text: "10 20" converts two items and passes, "10 20 x"
    // converts three and fails. Both far edges are allowed, so X may equal the width.
    if (rest == NULL || sscanf(rest, "%ld %ld %c", &x, &y, &end) != 2 || x < 0 || y < 0 ||
        x > in->width || y > in->height) {
      snprintf(error, error_size, "move takes X Y within %ux%u", in->width, in->height);
      return error;
    }
    zwlr_virtual_pointer_v1_motion_absolute(in->pointer, now_ms(), (uint32_t)x, (uint32_t)y,
                                            in->width, in->height);
    // The frame marks the end of the pointer events that belong together; the button and scroll
    // branches close theirs the same way.
    zwlr_virtual_pointer_v1_frame(in->pointer);
  } else if (strcmp(verb, "down") == 0 || strcmp(verb, "up") == 0) {
    uint32_t button;
    if (!button_code(rest, &button)) {
      snprintf(error, error_size, "unknown button \"%s\" (left, middle, right)", rest);
      return error;
    }
    zwlr_virtual_pointer_v1_button(
        in->pointer, now_ms(), button,
        verb[0] == 'd' ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(in->pointer);
  } else if (strcmp(verb, "scroll") == 0) {
    int steps;
    char end;
    if (rest == NULL || sscanf(rest, "%d %c", &steps, &end) != 1 || steps == 0) {
      snprintf(error, error_size, "scroll takes a non-zero number of steps");
      return error;
    }
    const uint32_t time = now_ms();
    zwlr_virtual_pointer_v1_axis_source(in->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    // Carries both a distance, 15 units per step, and the step count: "scroll 2" sends 30 and 2,
    // "scroll -1" sends -15 and -1. The sign sets the direction.
    zwlr_virtual_pointer_v1_axis_discrete(in->pointer, time, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                          wl_fixed_from_int(steps * 15), steps);
    zwlr_virtual_pointer_v1_frame(in->pointer);
  } else if (strcmp(verb, "key") == 0 && rest != NULL && *rest) {
    const char* failed = key_command(in, rest, error, error_size);
    if (failed) return failed;
  } else if (strcmp(verb, "type") == 0 && rest != NULL) {
    // Empty text after the space is accepted and types nothing.
    const char* failed = type_command(in, rest, error, error_size);
    if (failed) return failed;
  } else {
    snprintf(error, error_size, "unknown command \"%s\" (move, down, up, scroll, key, type)", verb);
    return error;
  }
  return NULL;
}

// Connects, creates both devices, prints "ready" and then serves commands until stdin ends. It
// exits with 2 for bad arguments, 1 when setup fails or the connection is lost, and 0 at the end
// of input.
int main(int argc, char** argv) {
  struct input in = {0};
  char* end = NULL;
  // The *end tests refuse trailing characters, as in "800px". Zero is refused as well, since a
  // position within an empty extent has no meaning.
  if (argc != 3 || (in.width = (uint32_t)strtoul(argv[1], &end, 10)) == 0 || *end ||
      (in.height = (uint32_t)strtoul(argv[2], &end, 10)) == 0 || *end) {
    fprintf(stderr, "usage: virtual_input WIDTH HEIGHT (the layout's total size)\n");
    return 2;
  }
  in.display = wl_display_connect(NULL);
  if (in.display == NULL) {
    fprintf(stderr, "virtual_input: cannot connect to the Wayland display: %s\n", strerror(errno));
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(in.display);
  wl_registry_add_listener(registry, &registry_listener, &in);
  // Returns once the compositor has announced its globals and on_global has run for them, so the
  // fields tested next are final.
  wl_display_roundtrip(in.display);
  if (in.seat == NULL || in.pointer_manager == NULL || in.keyboard_manager == NULL) {
    fprintf(stderr, "virtual_input: the compositor offers no %s\n",
            in.seat == NULL              ? "seat"
            : in.pointer_manager == NULL ? "virtual pointer"
                                         : "virtual keyboard");
    return 1;
  }
  in.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(in.pointer_manager, in.seat);
  in.keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(in.keyboard_manager, in.seat);
  const char* failed = send_keymap(&in);
  // Waits for the compositor to process the devices and the keymap; a protocol error over any of
  // them shows up as a negative result.
  if (failed != NULL || wl_display_roundtrip(in.display) < 0) {
    fprintf(stderr, "virtual_input: %s\n", failed ? failed : "the compositor refused the devices");
    return 1;
  }
  // The first line tells the test that both devices are in the seat.
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");

  char* line = NULL;
  size_t capacity = 0;
  ssize_t length;
  char error[256];
  while ((length = getline(&line, &capacity, stdin)) > 0) {
    // The last line may come without a newline and is then used as it is.
    if (line[length - 1] == '\n') line[--length] = '\0';
    const char* reason = run(&in, line, error, sizeof error);
    // Done even when the command failed, because "type" may have sent some characters before its
    // error. Waiting here, before the reply is printed, is what lets the test rely on an "ok".
    if (wl_display_roundtrip(in.display) < 0) {
      printf("error: the compositor closed the connection (%s)\n",
             strerror(wl_display_get_error(in.display)));
      free(line);
      return 1;
    }
    if (reason) {
      printf("error: %s\n", reason);
    } else {
      printf("ok\n");
    }
  }
  free(line);
  zwp_virtual_keyboard_v1_destroy(in.keyboard);
  zwlr_virtual_pointer_v1_destroy(in.pointer);
  xkb_state_unref(in.state);
  xkb_keymap_unref(in.keymap);
  // The destroy requests are only queued until now; this makes the compositor handle them before
  // the connection closes.
  wl_display_roundtrip(in.display);
  wl_display_disconnect(in.display);
  return 0;
}
