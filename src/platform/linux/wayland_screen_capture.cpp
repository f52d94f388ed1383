/*
 * Lists monitors and windows and captures one monitor's pixels on a Wayland session. The
 * constructor settles on one route: the portal, the in-process screen copy or grim as a
 * subprocess; captures then follow it, with grim also catching what the in-process copy cannot
 * match. Under sway, monitors and windows come from swaymsg's JSON; elsewhere monitors come from a
 * cache that GDK's signals refresh, and windows cannot be listed. Sizes are physical pixels
 * throughout, and a picture from screen copy or grim has to match the size in the caller's
 * listing.
 */
#include "platform/linux/wayland_screen_capture.h"

#include <fmt/format.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "lib/logging.h"
#include "platform/linux/helper_program.h"
#include "platform/linux/screenshot_portal.h"
#include "platform/linux/sway_windows.h"
#include "platform/linux/wlr_screencopy.h"

namespace pictavo {
namespace {

// grim's words for a compositor without the screen-copy protocol (GNOME, KDE).
constexpr std::string_view kNoScreencopy = "screencopy";

// Rounds to the nearest pixel: 1536 logical pixels at scale 1.25 are 1920 physical ones.
std::uint32_t scaled(double logical, double scale) {
  return static_cast<std::uint32_t>(std::lround(logical * scale));
}

// Generous: a desktop may ask the user the first time.
constexpr auto kPortalTimeout = std::chrono::seconds(30);

bool capture_forced(std::string_view route) {
  const char* forced = std::getenv("PICTAVO_CAPTURE");
  return forced != nullptr && std::string_view(forced) == route;
}

// Decided once: the compositor offers the screen-copy protocol or it does not. Tests force the
// portal with PICTAVO_CAPTURE=portal, as sway offers both.
bool use_portal(GdkDisplay* display) {
  if (capture_forced("portal")) return true;
  // The registry query is valid on a Wayland display only, so the type test must come before it. A
  // null or other display does not choose the portal.
  return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display) &&
         !gdk_wayland_display_query_registry(display, "zwlr_screencopy_manager_v1");
}

bool sway_runs() {
  const char* socket = std::getenv("SWAYSOCK");
  return socket != nullptr && *socket != '\0';
}

// swaymsg's JSON answer to `-t type`; a failure reads "{what}: …".
std::expected<std::string, std::string> ask_sway(const char* type, std::string_view what) {
  auto answer = run_program({"swaymsg", "-r", "-t", type});
  if (!answer) return std::unexpected(fmt::format("{}: {}", what, answer.error()));
  if (answer->exit_status != 0) {
    // The reason is taken from stdout when stderr is empty.
    return std::unexpected(fmt::format(
        "{}: swaymsg: {}", what, first_line(answer->err.empty() ? answer->out : answer->err)));
  }
  return std::move(answer->out);
}

// GDK's monitors as of the last change, read on the main thread for captures on any thread.
class GdkMonitorCache {
 public:
  // A null display leaves the list empty and connects nothing. Otherwise the reference taken here
  // keeps the display alive until the destructor has disconnected from it.
  explicit GdkMonitorCache(GdkDisplay* display) : display_(display) {
    if (display_ == nullptr) return;
    g_object_ref(display_);
    // The swapped form passes `this` first, so the lambda can ignore the signal's other arguments.
    g_signal_connect_swapped(display_, "monitor-added",
                             G_CALLBACK(+[](GdkMonitorCache* self) { self->refresh(); }), this);
    g_signal_connect_swapped(display_, "monitor-removed",
                             G_CALLBACK(+[](GdkMonitorCache* self) { self->refresh(); }), this);
    refresh();
  }
  ~GdkMonitorCache() {
    if (display_ == nullptr) return;
    // The handlers hold a bare `this`: any left connected, on the display or on a monitor, would
    // call into a destroyed object.
    g_signal_handlers_disconnect_by_data(display_, this);
    for (int i = 0; i < gdk_display_get_n_monitors(display_); ++i) {
      g_signal_handlers_disconnect_by_data(gdk_display_get_monitor(display_, i), this);
    }
    g_object_unref(display_);
  }
  GdkMonitorCache(const GdkMonitorCache&) = delete;
  GdkMonitorCache& operator=(const GdkMonitorCache&) = delete;

  // Answers a copy, so a caller on another thread keeps a steady list while a refresh replaces the
  // cached one.
  std::vector<MonitorInfo> monitors() const {
    std::lock_guard lock(mutex_);
    return monitors_;
  }

 private:
  // Rebuilds the whole list on each change instead of patching it. GDK is asked without the lock,
  // which is held only to swap the finished list in, so captures hardly wait.
  void refresh() {
    std::vector<MonitorInfo> found;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display_);
    for (int i = 0; i < gdk_display_get_n_monitors(display_); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display_, i);
      // Connected again on each refresh: drop the earlier handlers first.
      g_signal_handlers_disconnect_by_data(monitor, this);
      for (const char* signal : {"notify::geometry", "notify::scale-factor"}) {
        g_signal_connect_swapped(monitor, signal,
                                 G_CALLBACK(+[](GdkMonitorCache* self) { self->refresh(); }), this);
      }
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      // GDK gives a whole number here. A monitor at logical x 1920, 1920 wide, with scale 2 is
      // recorded at x 3840, 3840 wide.
      const double scale = gdk_monitor_get_scale_factor(monitor);
      // The name is only an index, not the compositor's output name, so it cannot be passed to
      // grim's `-o`. Without a primary monitor from GDK, the first one is marked.
      found.push_back({fmt::format("monitor-{}", i), static_cast<std::int32_t>(area.x * scale),
                       static_cast<std::int32_t>(area.y * scale), scaled(area.width, scale),
                       scaled(area.height, scale), scale,
                       primary != nullptr ? monitor == primary : i == 0});
    }
    std::lock_guard lock(mutex_);
    monitors_ = std::move(found);
  }

  GdkDisplay* display_;
  // Guards `monitors_` alone; `display_` does not change after construction.
  mutable std::mutex mutex_;
  std::vector<MonitorInfo> monitors_;
};

class WaylandScreenCapture final : public ScreenCapture {
 public:
  // The order of the tests matters: the portal wins over the rest, and a forced grim returns
  // before the in-process connection is tried.
  explicit WaylandScreenCapture(GdkDisplay* display) : sway_(sway_runs()), gdk_(display) {
    if (use_portal(display)) {
      portal_.emplace([this]() -> std::expected<DesktopShot, std::string> {
        // Said at the first capture: start-up's own lines open the log.
        std::call_once(route_logged_, [] {
          logging::capture().info(
              "screen capture through the Screenshot portal: the compositor offers no wlroots "
              "screen copy");
        });
        // The layout is read just before the screenshot and travels with it, so that the picture
        // is cut up by the monitors of its own moment. Either failure fails the shot.
        auto layout = list_monitors();
        if (!layout) return std::unexpected(layout.error());
        auto image = portal_screenshot(kPortalTimeout);
        if (!image) return std::unexpected(image.error());
        return DesktopShot{std::move(*image), std::move(*layout)};
      });
      // `route_` and `screencopy_` stay empty here: `capture` returns through the portal before it
      // would use them.
      return;
    }
    // PICTAVO_CAPTURE=grim keeps the subprocess route, to compare the two.
    if (capture_forced("grim")) {
      route_ = "screen capture through grim: asked for by PICTAVO_CAPTURE";
      return;
    }
    auto screencopy = WlrScreenCopy::open();
    if (screencopy) {
      screencopy_ = std::move(*screencopy);
      route_ = "screen capture through the wlroots screen copy, in process";
    } else {
      // Not fatal: `screencopy_` stays null, which sends each capture to grim, and the reason is
      // kept for the log.
      route_ = fmt::format("screen capture through grim: {}", screencopy.error());
    }
  }

  // Under sway each call runs swaymsg and can fail; elsewhere the cache answers without running
  // anything.
  std::expected<std::vector<MonitorInfo>, std::string> list_monitors() override {
    if (!sway_) return gdk_.monitors();
    auto answer = ask_sway("get_outputs", "list the outputs");
    if (!answer) return std::unexpected(answer.error());
    auto outputs = parse_sway_outputs(*answer);
    if (!outputs) return std::unexpected(fmt::format("list the outputs: {}", outputs.error()));
    return outputs;
  }

  // Three outcomes: an image, an empty optional when the monitor is gone or no longer has the
  // listed size, and an error when the capture itself failed.
  std::expected<std::optional<RgbaImage>, std::string> capture(
      const MonitorInfo& monitor) override {
    if (monitor.width == 0 || monitor.height == 0) {
      return std::unexpected(fmt::format("monitor {} has no pixels", monitor.name));
    }
    if (portal_) return portal_->capture(monitor);
    // Said at the first capture: start-up's own lines open the log.
    std::call_once(route_logged_, [this] { logging::capture().info("{}", route_); });
    if (screencopy_) {
      auto image = screencopy_->capture(monitor);
      // An error ends the capture; only an empty or differently sized answer can go on to grim.
      if (!image) return std::unexpected(image.error());
      if (*image && (*image)->width == monitor.width && (*image)->height == monitor.height) {
        return std::move(**image);
      }
      // Resized or rescaled since sway's listing: as good as gone.
      if (*image && sway_) return std::nullopt;
      // No output to match, a rotated one or a scale GDK rounds: grim decides.
    }
    std::vector<std::string> argv{"grim", "-t", "ppm"};
    if (sway_) {
      argv.insert(argv.end(), {"-o", monitor.name});
    } else {
      // Without output names from GDK, grim takes the monitor's logical rectangle.
      const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1;
      // Undoes the scaling of the listing: a monitor at 3840,0 of 3840x2160 with scale 2 becomes
      // `-s 2 -g "1920,0 1920x1080"`, which grim renders at 3840x2160 again, as the size check
      // below needs.
      argv.insert(argv.end(),
                  {"-s", fmt::format("{}", scale), "-g",
                   fmt::format("{},{} {}x{}", std::lround(monitor.x / scale),
                               std::lround(monitor.y / scale), std::lround(monitor.width / scale),
                               std::lround(monitor.height / scale))});
    }
    // A file name of "-" makes grim write the picture to stdout, where `parse_ppm` reads it.
    argv.emplace_back("-");
    auto failed = [&monitor](const std::string& why) {
      return std::unexpected(fmt::format("cannot capture monitor {}: {}", monitor.name, why));
    };
    auto shot = run_program(argv);
    if (!shot) return failed(shot.error());
    if (shot->exit_status != 0) {
      const std::string why = first_line(shot->err);
      if (why.find(kNoScreencopy) != std::string::npos) {
        return failed(fmt::format("the compositor offers no wlroots screen copy (grim: {})", why));
      }
      // Matched without its first letter, so either capitalisation fits. The output was unplugged
      // since the listing, which is no error.
      if (sway_ && why.find("nknown output") != std::string::npos) return std::nullopt;
      return failed(fmt::format(
          "grim: {}", why.empty() ? fmt::format("exit status {}", shot->exit_status) : why));
    }
    auto image = parse_ppm(shot->out);
    if (!image) return failed(fmt::format("grim's answer: {}", image.error()));
    if (image->width != monitor.width || image->height != monitor.height) {
      // Resized or rescaled since the listing: as good as gone.
      return std::nullopt;
    }
    return std::move(*image);
  }

  std::expected<std::vector<WindowRecord>, std::string> list_windows() override {
    // Only the compositor knows where windows are, and only sway's is asked here.
    if (!sway_) {
      return std::unexpected(std::string("list the windows: the compositor tells no positions"));
    }
    auto answer = ask_sway("get_tree", "list the windows");
    if (!answer) return std::unexpected(answer.error());
    // Our own process id keeps this program's windows out of the list.
    auto windows = parse_sway_tree(*answer, getpid());
    if (!windows) return std::unexpected(fmt::format("list the windows: {}", windows.error()));
    return windows;
  }

 private:
  // Set once at construction; decides who lists the monitors, how grim is told which one to take,
  // and whether windows can be listed.
  bool sway_;
  GdkMonitorCache gdk_;
  std::optional<DesktopShots> portal_;         // where the compositor offers no screen copy
  std::unique_ptr<WlrScreenCopy> screencopy_;  // else grim, a subprocess per output
  // The line logged at the first capture; empty on the portal route, which logs its own.
  std::string route_;
  std::once_flag route_logged_;
};

}  // namespace

std::expected<std::vector<MonitorInfo>, std::string> parse_sway_outputs(std::string_view json) {
  auto outputs = nlohmann::json::parse(json, nullptr, false);
  if (outputs.is_discarded() || !outputs.is_array()) {
    return std::unexpected(std::string("swaymsg answered no list of outputs"));
  }
  std::vector<MonitorInfo> monitors;
  for (const auto& output : outputs) {
    // Inactive outputs are skipped before the checks below, so they may lack a name or rect; an
    // active one lacking either fails the whole list.
    if (!output.is_object() || !output.value("active", false)) continue;
    const auto rect = output.find("rect");
    if (!output.contains("name") || !output["name"].is_string() || rect == output.end() ||
        !rect->is_object()) {
      return std::unexpected(std::string("swaymsg answered an output without name or rect"));
    }
    // A missing number reads as 0. A monitor without a width is therefore still listed, and
    // `capture` refuses it.
    auto number = [&rect](const char* key) {
      auto value = rect->find(key);
      return value != rect->end() && value->is_number() ? value->get<double>() : 0.0;
    };
    double scale = 1;
    if (auto found = output.find("scale");
        found != output.end() && found->is_number() && found->get<double>() > 0) {
      scale = found->get<double>();
    }
    // sway's rect is in layout pixels: x 2560 and width 1280 at scale 1.5 become 3840 and 1920.
    monitors.push_back({output["name"].get<std::string>(),
                        static_cast<std::int32_t>(std::lround(number("x") * scale)),
                        static_cast<std::int32_t>(std::lround(number("y") * scale)),
                        scaled(number("width"), scale), scaled(number("height"), scale), scale,
                        output.value("focused", false)});
  }
  return monitors;
}

// Reads four header tokens through one shared position, `at`, then widens each RGB triple to RGBA.
// Bytes after the last sample are ignored.
std::expected<RgbaImage, std::string> parse_ppm(std::string_view data) {
  std::size_t at = 0;
  // The header: magic, width, height and maximum, separated by white space and comments.
  auto next_token = [&]() -> std::string_view {
    // Loops because a comment may be followed by more white space or another comment.
    for (;;) {
      while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
      if (at < data.size() && data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
        continue;
      }
      break;
    }
    // At the end of the data the token is empty, which `number` and the magic test both refuse.
    std::size_t start = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(start, at - start);
  };
  auto number = [](std::string_view token) -> std::optional<std::uint32_t> {
    // Nine digits reach 999999999 at most, which fits 32 bits; a tenth could overflow `value`.
    if (token.empty() || token.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : token) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
  };
  if (next_token() != "P6") return std::unexpected(std::string("not a binary PPM"));
  auto width = number(next_token());
  auto height = number(next_token());
  auto max = number(next_token());
  if (!width || !height || *width == 0 || *height == 0) {
    return std::unexpected(std::string("PPM without a valid size"));
  }
  // An empty optional differs from 255 too, so an unreadable maximum is refused here as well.
  if (max != 255u) return std::unexpected(std::string("PPM is not 8 bits per channel"));
  // Exactly one byte: skipping further would eat samples that happen to equal a white space
  // character.
  ++at;  // the single white space before the samples
  const std::size_t count = std::size_t{*width} * *height;
  // When the header ends the data, `at` is now one past the size; testing that first keeps the
  // subtraction from wrapping round.
  if (at > data.size() || data.size() - at < count * 3) {
    return std::unexpected(fmt::format("PPM of {}x{} is cut short", *width, *height));
  }
  RgbaImage image{*width, *height, PixelBytes(count * 4)};
  const auto* source = reinterpret_cast<const std::uint8_t*>(data.data() + at);
  std::uint8_t* target = image.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    target[0] = source[0];
    target[1] = source[1];
    target[2] = source[2];
    target[3] = 255;
    source += 3;
    target += 4;
  }
  return image;
}

std::unique_ptr<ScreenCapture> make_wayland_screen_capture(GdkDisplay* display) {
  return std::make_unique<WaylandScreenCapture>(display);
}

}  // namespace pictavo
