// Watches the screen across one key press: sends the key with XTest, noting the time just
// before it, then samples a small patch at the centre of every monitor until each shows the
// overlay's dimmed frozen frame (or, with --until reference, the screen as it was before the
// press). Prints one JSON line; overlay_bench.mjs drives it. Times nothing in-process: what
// counts is what the X server shows.
//
//   overlay_probe [--key Print] [--until dimmed|reference] [--timeout-ms 5000]
//                 [--interval-us 1000] [--patch 24] [--exec COMMAND ARGS...]
//   overlay_probe --list-parked      (the overlay windows built ahead, as JSON)
//
// --exec starts COMMAND (output discarded, left running) instead of pressing the key, so
// that a command line can be timed the same way: "pictavo --capture area" against another
// tool's own command.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string key = "Print";
  bool until_reference = false;
  int timeout_ms = 5000;
  int interval_us = 1000;
  int patch = 24;
  std::vector<char*> exec;  // argv of the command to start instead of the key, null-ended
};

struct Rgb {
  int r, g, b;
};

struct Monitor {
  std::string name;
  int x, y, width, height;
  int px, py;  // top-left corner of the sampled patch
  std::vector<Rgb> reference;
  std::optional<double> changed_ms;  // first sample that differs from the reference
  // What the patch showed, each time that changed: tells a flash of a blank or stale window
  // before the frame from a clean appearance.
  std::vector<std::pair<double, std::string>> states;
  std::optional<double> done_ms;  // first sample that meets the --until condition
  double factor = 0;
  Window window = None;  // topmost window over the patch afterwards
  bool was_spare = false;
};

std::optional<std::vector<Rgb>> grab(Display* display, Window root, int x, int y, int size) {
  XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(size),
                            static_cast<unsigned>(size), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  auto channel = [](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0) ++shift;
    unsigned long top = mask >> shift;
    return static_cast<int>(((pixel >> shift) & top) * 255UL / top);
  };
  std::vector<Rgb> pixels;
  pixels.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      unsigned long pixel = XGetPixel(image, col, row);
      pixels.push_back({channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                        channel(pixel, image->blue_mask)});
    }
  }
  XDestroyImage(image);
  return pixels;
}

bool same(const std::vector<Rgb>& a, const std::vector<Rgb>& b, int tolerance) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::abs(a[i].r - b[i].r) > tolerance || std::abs(a[i].g - b[i].g) > tolerance ||
        std::abs(a[i].b - b[i].b) > tolerance) {
      return false;
    }
  }
  return true;
}

// The overlay darkens its frame with translucent black, which scales every channel of every
// pixel by the same factor. Fitting that factor and checking each channel against it tells
// the dimmed frame from a blank, grey or half-drawn window, which no single factor explains.
std::optional<double> dimming_factor(const std::vector<Rgb>& reference,
                                     const std::vector<Rgb>& sample) {
  double cross = 0;
  double square = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const Rgb& p = reference[i];
    const Rgb& s = sample[i];
    cross += p.r * s.r + p.g * s.g + p.b * s.b;
    square += p.r * p.r + p.g * p.g + p.b * p.b;
  }
  if (square == 0) return std::nullopt;
  double k = cross / square;
  if (k < 0.45 || k > 0.85) return std::nullopt;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const Rgb& p = reference[i];
    const Rgb& s = sample[i];
    if (std::abs(s.r - k * p.r) > 3.5 || std::abs(s.g - k * p.g) > 3.5 ||
        std::abs(s.b - k * p.b) > 3.5) {
      return std::nullopt;
    }
  }
  return k;
}

// A flat reference would let a flat window pass for the dimmed frame.
bool varied(const std::vector<Rgb>& pixels) {
  auto [lo, hi] = std::ranges::minmax(pixels, {}, [](const Rgb& p) { return p.r + p.g + p.b; });
  return hi.r + hi.g + hi.b - (lo.r + lo.g + lo.b) >= 24;
}

std::string describe(const std::vector<Rgb>& reference, const std::vector<Rgb>& sample) {
  if (same(sample, reference, 3)) return "screen";
  if (auto k = dimming_factor(reference, sample)) return fmt::format("dimmed {:.2f}", *k);
  long r = 0;
  long g = 0;
  long b = 0;
  for (const Rgb& p : sample) {
    r += p.r;
    g += p.g;
    b += p.b;
  }
  auto n = static_cast<long>(sample.size());
  std::string mean = fmt::format("#{:02x}{:02x}{:02x}", r / n, g / n, b / n);
  return varied(sample) ? "other, mean " + mean : "flat " + mean;
}

struct Parked {
  Window id;
  XWindowAttributes attributes;
};

// Override-redirect windows mapped wholly outside the screen: overlays built ahead of time.
std::vector<Parked> parked_windows(Display* display, Window root) {
  std::vector<Parked> parked;
  Window root_return = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root_return, &parent, &children, &count) == 0) return parked;
  int screen_w = DisplayWidth(display, DefaultScreen(display));
  int screen_h = DisplayHeight(display, DefaultScreen(display));
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) == 0) continue;
    if (a.map_state != IsViewable || a.override_redirect == 0) continue;
    if (a.x + a.width <= 0 || a.y + a.height <= 0 || a.x >= screen_w || a.y >= screen_h) {
      parked.push_back({children[i], a});
    }
  }
  if (children != nullptr) XFree(children);
  return parked;
}

// The topmost viewable child of the root over (x, y); XQueryTree lists bottom to top.
Window window_at(Display* display, Window root, int x, int y) {
  Window root_return = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = None;
  if (XQueryTree(display, root, &root_return, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) == 0) continue;
    if (a.map_state != IsViewable) continue;
    if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string json_ms(const std::optional<double>& ms) {
  return ms ? fmt::format("{:.2f}", *ms) : std::string("null");
}

int usage(const char* why) {
  std::fprintf(stderr,
               "overlay_probe: %s\nusage: overlay_probe [--key Print] [--until "
               "dimmed|reference] [--timeout-ms N] [--interval-us N] [--patch N] "
               "[--exec COMMAND ARGS...]\n",
               why);
  return 64;
}

}  // namespace

int list_parked() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return usage("cannot open the display");
  std::string out = "{\"parked\":[";
  for (const Parked& p : parked_windows(display, DefaultRootWindow(display))) {
    if (out.back() == '}') out += ',';
    out += fmt::format("{{\"window\":{},\"x\":{},\"y\":{},\"width\":{},\"height\":{}}}", p.id,
                       p.attributes.x, p.attributes.y, p.attributes.width, p.attributes.height);
  }
  out += "]}";
  std::puts(out.c_str());
  XCloseDisplay(display);
  return 0;
}

int main(int argc, char** argv) {
  Options options;
  if (argc == 2 && std::string_view(argv[1]) == "--list-parked") return list_parked();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--exec") {
      options.exec.assign(argv + i + 1, argv + argc);
      if (options.exec.empty()) return usage("--exec needs a command");
      options.exec.push_back(nullptr);
      break;
    }
    if (i + 1 >= argc) return usage("missing value");
    std::string value = argv[++i];
    if (arg == "--key") {
      options.key = value;
    } else if (arg == "--until") {
      if (value != "dimmed" && value != "reference") return usage("--until dimmed|reference");
      options.until_reference = value == "reference";
    } else if (arg == "--timeout-ms") {
      options.timeout_ms = std::atoi(value.c_str());
    } else if (arg == "--interval-us") {
      options.interval_us = std::atoi(value.c_str());
    } else if (arg == "--patch") {
      options.patch = std::max(4, std::atoi(value.c_str()));
    } else {
      return usage("unknown option");
    }
  }

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return usage("cannot open the display");
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) {
    return usage("the X server has no XTest");
  }
  KeySym keysym = XStringToKeysym(options.key.c_str());
  KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (keycode == 0) return usage("unknown key");
  Window root = DefaultRootWindow(display);

  std::vector<Monitor> monitors;
  int count = 0;
  XRRMonitorInfo* infos = XRRGetMonitors(display, root, True, &count);
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = infos[i];
    char* name = XGetAtomName(display, info.name);
    Monitor m{};
    m.name = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    m.x = info.x;
    m.y = info.y;
    m.width = info.width;
    m.height = info.height;
    m.px = info.x + info.width / 2 - options.patch / 2;
    m.py = info.y + info.height / 2 - options.patch / 2;
    monitors.push_back(std::move(m));
  }
  if (infos != nullptr) XRRFreeMonitors(infos);
  if (monitors.empty()) return usage("no monitors");

  for (Monitor& m : monitors) {
    auto reference = grab(display, root, m.px, m.py, options.patch);
    if (!reference) return usage("cannot read the screen");
    if (!options.until_reference && !varied(*reference)) {
      return usage("the screen is flat at a monitor's centre: paint a pattern first");
    }
    m.reference = std::move(*reference);
  }
  std::vector<Parked> parked = parked_windows(display, root);
  XSync(display, False);

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;

  // The hotkey fires on the press; the release follows at once so no key stays down.
  // steady_clock is CLOCK_MONOTONIC here, the clock node reads with process.hrtime.
  Clock::time_point start = Clock::now();
  if (!options.exec.empty()) {
    if (posix_spawnp(&child, options.exec[0], &quiet, nullptr, options.exec.data(), environ) != 0) {
      return usage("cannot start the --exec command");
    }
  } else {
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XFlush(display);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    XFlush(display);
  }
  auto since = [start](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - start).count();
  };

  std::size_t polls = 0;
  double max_gap_ms = 0;
  Clock::time_point last = start;
  Clock::time_point deadline = start + std::chrono::milliseconds(options.timeout_ms);
  for (;;) {
    bool pending = false;
    for (Monitor& m : monitors) {
      if (m.done_ms) continue;
      auto sample = grab(display, root, m.px, m.py, options.patch);
      Clock::time_point at = Clock::now();
      if (!sample) {
        pending = true;
        continue;
      }
      bool changed = !same(*sample, m.reference, 3);
      std::string state = options.until_reference ? std::string() : describe(m.reference, *sample);
      if (!state.empty() && (m.states.empty() || m.states.back().second != state)) {
        m.states.emplace_back(since(at), state);
      }
      if (options.until_reference) {
        // Back to the undimmed screen: the reference was taken with the overlays up, so it
        // is what the screen shows now, darkened.
        if (changed) {
          if (auto k = dimming_factor(*sample, m.reference)) {
            m.factor = 1.0 / *k;
            m.done_ms = since(at);
          }
        }
      } else {
        if (changed && !m.changed_ms) m.changed_ms = since(at);
        if (changed) {
          if (auto k = dimming_factor(m.reference, *sample)) {
            m.factor = *k;
            m.done_ms = since(at);
          }
        }
      }
      if (!m.done_ms) pending = true;
    }
    ++polls;
    Clock::time_point now = Clock::now();
    max_gap_ms = std::max(max_gap_ms, since(now) - since(last));
    last = now;
    if (!pending || now >= deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(options.interval_us));
  }

  if (!options.until_reference) {
    for (Monitor& m : monitors) {
      m.window = window_at(display, root, m.x + m.width / 2, m.y + m.height / 2);
      m.was_spare = std::ranges::any_of(parked, [&m](const Parked& p) { return p.id == m.window; });
    }
  }

  std::optional<double> all_ms = 0.0;
  for (const Monitor& m : monitors) {
    if (!m.done_ms) {
      all_ms.reset();
      break;
    }
    all_ms = std::max(*all_ms, *m.done_ms);
  }
  std::string out = fmt::format(
      "{{\"key\":{},\"until\":\"{}\",\"pressed_monotonic_ns\":{},\"all_ms\":{},"
      "\"polls\":{},\"max_gap_ms\":{:.2f},\"parked_before\":{},\"monitors\":[",
      json_string(options.key), options.until_reference ? "reference" : "dimmed",
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count(),
      json_ms(all_ms), polls, max_gap_ms, parked.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    std::string states;
    for (const auto& [at, what] : m.states) {
      if (!states.empty()) states += ',';
      states += fmt::format("{{\"ms\":{:.2f},\"what\":{}}}", at, json_string(what));
    }
    out += fmt::format(
        "{}{{\"name\":{},\"x\":{},\"y\":{},\"width\":{},\"height\":{},\"changed_ms\":{},"
        "\"states\":[{}],\"done_ms\":{},\"factor\":{:.3f},\"window\":{},"
        "\"was_spare\":{}}}",
        i == 0 ? "" : ",", json_string(m.name), m.x, m.y, m.width, m.height, json_ms(m.changed_ms),
        states, json_ms(m.done_ms), m.factor, m.window, m.was_spare);
  }
  out += "]}";
  std::puts(out.c_str());
  XCloseDisplay(display);
  posix_spawn_file_actions_destroy(&quiet);
  return all_ms ? 0 : 2;
}
