/*
 * Gets one picture of the whole desktop from the portal over D-Bus and cuts single monitors out of
 * it. portal_screenshot subscribes to the Response, makes the call, runs a main context of its own
 * until the answer or the timer comes, then reads, removes and decodes the file the answer names.
 * DesktopShots::capture lets several threads share one picture through a future: one thread runs
 * the Take callback outside the lock, the others wait, and each cuts its own monitor with
 * cut_monitor. Failures travel as strings in std::expected; an exception from the callback reaches
 * the waiting threads too.
 */
#include "platform/linux/screenshot_portal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/unique_fd.h"
#include "output/image_decode.h"
#include "platform/linux/gobject_ptr.h"

namespace pictavo {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

// A PNG of several 4K monitors stays far below this.
constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{256} << 20;

// The std::unexpected converts to a std::expected of any value type, so callers return it as it
// is.
std::unexpected<std::string> portal_error(std::string_view why) {
  return std::unexpected(fmt::format("Screenshot portal: {}", why));
}

struct MonitorRect {
  double left, top, right, bottom;
};

// In the compositor's logical coordinates, where monitors of any scale sit side by side.
MonitorRect logical_rect(const MonitorInfo& monitor) {
  // A scale of zero or below counts as 1, so nothing is divided by zero. For example, a 3840x2160
  // monitor at x = 3840 with scale 2 spans 1920 to 3840 across and is 1080 high.
  const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  const double left = monitor.x / scale;
  const double top = monitor.y / scale;
  return {left, top, left + monitor.width / scale, top + monitor.height / scale};
}

// Compares all the geometry that cut_monitor works with: a change in any one value would move or
// resize the part.
bool same_place(const MonitorInfo& a, const MonitorInfo& b) {
  return a.name == b.name && a.x == b.x && a.y == b.y && a.width == b.width &&
         a.height == b.height && a.scale_factor == b.scale_factor;
}

// The worker thread's own main context, current for as long as this lives: the portal's
// Response signal is dispatched there, whatever the main thread is doing.
class PrivateContext {
 public:
  // GDBus delivers a signal to the context that was the thread's default when the subscription was
  // made, so this object must exist before the first Subscription. Without the push the Response
  // would go to another context, and the wait in portal_screenshot would run into its timeout.
  PrivateContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_.get());
  }
  // Push and pop must nest on one thread, so keep this a local variable of the thread that waits.
  ~PrivateContext() { g_main_context_pop_thread_default(context_.get()); }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  GMainContext* get() const { return context_.get(); }

 private:
  GMainContextPtr context_;
};

// The Request object's Response, once it came.
struct Answer {
  bool arrived = false;
  // Set together with `arrived`, so that a Response of the wrong type ends the wait at once.
  bool malformed = false;
  // 0 means success and is also the initial value: it says something only once `arrived` is set
  // and `malformed` is not.
  std::uint32_t code = 0;
  GVariantPtr results;
};

// Runs inside g_main_context_iteration on the waiting thread, so the Answer needs no lock.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  answer->arrived = true;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    answer->malformed = true;
    return;
  }
  GVariant* results = nullptr;
  // "@a{sv}" gives out a new reference, which `results` takes over; the dictionary thus outlives
  // the signal's parameters.
  g_variant_get(parameters, "(u@a{sv})", &answer->code, &results);
  answer->results.reset(results);
}

// Borrows both the connection and the Answer, so they must outlive it. portal_screenshot declares
// them earlier, which destroys them later.
class Subscription {
 public:
  Subscription(GDBusConnection* bus, const std::string& path, Answer& answer)
      : bus_(bus),
        id_(g_dbus_connection_signal_subscribe(bus, kPortalName, kRequestInterface, "Response",
                                               path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               on_response, &answer, nullptr)) {}
  ~Subscription() { g_dbus_connection_signal_unsubscribe(bus_, id_); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  GDBusConnection* bus_;
  guint id_;
};

// The request path the portal will use: the caller's unique name without its colon and with
// its dots as underscores, and our token. Subscribing before the call leaves no gap for the
// Response to slip through.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // For example, the unique name ":1.42" and the token "pictavo_4711_0" give
  // "/org/freedesktop/portal/desktop/request/1_42/pictavo_4711_0".
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  std::ranges::replace(sender, '.', '_');
  return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

// A missing portal and a portal without the Screenshot interface get a sentence of their own;
// other errors keep GLib's message.
std::string call_error(const GErrorOut& error) {
  const GError* raw = error.operator->();
  if (raw != nullptr && raw->domain == G_DBUS_ERROR) {
    if (raw->code == G_DBUS_ERROR_SERVICE_UNKNOWN || raw->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER) {
      return "no desktop portal runs on the session bus";
    }
    if (raw->code == G_DBUS_ERROR_UNKNOWN_INTERFACE || raw->code == G_DBUS_ERROR_UNKNOWN_METHOD) {
      return "the desktop portal offers no screenshots (no portal backend for this desktop "
             "provides them)";
    }
  }
  std::string message = error.message();
  if (raw != nullptr) {
    // Set only for an error sent by the remote side, so a local message that happens to contain ":
    // " stays whole.
    GCharPtr remote(g_dbus_error_get_remote_error(raw));
    if (remote) {
      // "GDBus.Error:org.x.Y: text" reads better as its text.
      const auto colon = message.find(": ");
      if (message.starts_with("GDBus.Error:") && colon != std::string::npos) {
        message.erase(0, colon + 2);
      }
    }
  }
  return message;
}

std::string response_error(std::uint32_t code) {
  if (code == 1) return "the screenshot was cancelled";
  return fmt::format("the screenshot was denied or failed (response {})", code);
}

}  // namespace

std::expected<RgbaImage, std::string> cut_monitor(const RgbaImage& desktop,
                                                  const std::vector<MonitorInfo>& layout,
                                                  const MonitorInfo& monitor) {
  if (layout.empty() || desktop.width == 0 || desktop.height == 0) {
    return portal_error("no picture or no monitors to cut it by");
  }
  // Starts from a real monitor rather than from zero: the layout's origin may be negative or lie
  // away from 0,0.
  MonitorRect box = logical_rect(layout.front());
  for (const MonitorInfo& each : layout) {
    const MonitorRect rect = logical_rect(each);
    box = {std::min(box.left, rect.left), std::min(box.top, rect.top),
           std::max(box.right, rect.right), std::max(box.bottom, rect.bottom)};
  }
  // Example: a 3840x2160 monitor with scale 2 at 0,0 and a 1920x1080 one with scale 1 at 1920,0
  // make a box of 3840x1080. A picture 7680 wide then has scale 2, and the second monitor covers
  // its pixels 3840 to 7680.
  const double picture_scale = desktop.width / (box.right - box.left);
  // A box without width makes the division infinite, which must not get as far as llround.
  if (!std::isfinite(picture_scale) || picture_scale <= 0) {
    return portal_error("the monitors cover no area to cut the picture by");
  }
  const MonitorRect rect = logical_rect(monitor);
  // Each edge rounded on its own, so neighbouring monitors share their border exactly.
  auto edge = [picture_scale](double logical, double origin) {
    return std::llround((logical - origin) * picture_scale);
  };
  const long long x0 = edge(rect.left, box.left);
  const long long x1 = edge(rect.right, box.left);
  const long long y0 = edge(rect.top, box.top);
  const long long y1 = edge(rect.bottom, box.top);
  // The copying below relies on these limits to stay inside the picture. They also catch a picture
  // whose height does not fit the scale taken from its width, as the bottom edge then falls
  // outside.
  if (x0 < 0 || y0 < 0 || x1 > desktop.width || y1 > desktop.height || x1 <= x0 || y1 <= y0 ||
      monitor.width == 0 || monitor.height == 0) {
    return portal_error(fmt::format(
        "monitor {} ({}x{} at {},{}) lies outside the {}x{} picture of the desktop", monitor.name,
        monitor.width, monitor.height, monitor.x, monitor.y, desktop.width, desktop.height));
  }
  const auto part_w = static_cast<std::uint64_t>(x1 - x0);
  const auto part_h = static_cast<std::uint64_t>(y1 - y0);
  RgbaImage part{monitor.width, monitor.height,
                 PixelBytes(std::size_t{monitor.width} * monitor.height * 4)};
  // Rows are taken as packed, four bytes a pixel with no padding between them.
  const std::size_t stride = std::size_t{desktop.width} * 4;
  for (std::uint32_t row = 0; row < part.height; ++row) {
    // Pixel centres: at an integer ratio this picks one pixel of each enlarged block.
    const std::uint64_t source_row =
        static_cast<std::uint64_t>(y0) + (2 * row + 1) * part_h / (2 * part.height);
    const std::uint8_t* source = desktop.pixels.data() + source_row * stride + x0 * 4;
    std::uint8_t* target = part.pixels.data() + std::size_t{row} * part.width * 4;
    if (part_w == part.width) {
      std::memcpy(target, source, std::size_t{part.width} * 4);
    } else {
      for (std::uint32_t column = 0; column < part.width; ++column) {
        // With 3840 source pixels for 1920 columns this gives 1, 3, 5 and so on; with 1920 for
        // 3840 it gives 0, 0, 1, 1. As 2 * column + 1 stays below 2 * width, the result stays
        // below part_w.
        const std::uint64_t at = (2 * column + 1) * part_w / (2 * part.width);
        std::memcpy(target + std::size_t{column} * 4, source + at * 4, 4);
      }
    }
    // The frame comes out opaque, whatever alpha the picture carried.
    for (std::uint32_t column = 0; column < part.width; ++column) {
      target[std::size_t{column} * 4 + 3] = 255;
    }
  }
  return part;
}

std::expected<std::string, std::string> take_answered_file(const std::string& path,
                                                           std::uint64_t limit) {
  auto failed = [&path](std::string_view why) {
    return std::unexpected(fmt::format("cannot take {}: {}", path, why));
  };
  // No link followed, and no wait on a pipe someone put there.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    return failed(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  }
  struct stat opened {};
  // Asks the open descriptor, not the path, so the checks hold for the very file that is read
  // below.
  if (::fstat(fd.get(), &opened) != 0) return failed(std::strerror(errno));
  if (!S_ISREG(opened.st_mode)) return failed("it is not a regular file");
  if (opened.st_uid != ::geteuid()) return failed("it belongs to another user");
  if (static_cast<std::uint64_t>(opened.st_size) > limit) {
    return failed(fmt::format("it holds {} bytes, more than {}", opened.st_size, limit));
  }
  std::string contents;
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(std::strerror(errno));
    if (got == 0) break;
    // Checked again while reading, because the file can grow after fstat gave its size.
    if (contents.size() + static_cast<std::size_t>(got) > limit) {
      return failed(fmt::format("it grew past {} bytes", limit));
    }
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  // Whoever answers next writes a new file under the same name: remove only the one read.
  struct stat named {};
  // Device and inode together identify a file. If the name is gone or names another file by now,
  // it is left alone and the contents still count.
  if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    // A file that cannot be removed makes the whole call fail, although its contents were read.
    if (::unlink(path.c_str()) != 0) return failed(fmt::format("unlink: {}", std::strerror(errno)));
  }
  return contents;
}

std::expected<RgbaImage, std::string> portal_screenshot(std::chrono::milliseconds timeout) {
  PrivateContext context;
  GErrorOut bus_error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  if (!bus) return portal_error(fmt::format("no session bus: {}", bus_error.message()));

  // Shared by all threads, so that captures running at once get different tokens and with them
  // different request paths.
  static std::atomic<unsigned> requests = 0;
  const std::string token = fmt::format("pictavo_{}_{}", ::getpid(), requests++);
  const std::string expected_path = request_path(bus.get(), token);
  Answer answer;
  std::optional<Subscription> listening;
  listening.emplace(bus.get(), expected_path, answer);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
  // GDBus takes its timeout as an int, so a longer one is capped. The value limits the call and
  // then, counted afresh, the wait for the Response.
  const int call_ms =
      static_cast<int>(std::min<long long>(timeout.count(), std::numeric_limits<int>::max()));
  GErrorOut error;
  // The reply carries only the request's object path; the picture comes later, with the Response
  // signal.
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), kPortalName, kPortalPath, kScreenshotInterface, "Screenshot",
      g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      call_ms, nullptr, error.out()));
  if (!reply) return portal_error(call_error(error));
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  // Copied, since `handle` points into the reply.
  const std::string request = handle;
  // Portals before the handle token answered a path of their own.
  if (request != expected_path) listening.emplace(bus.get(), request, answer);

  bool timed_out = false;
  // The loop below blocks until some source is ready; without this timer it would sleep on when no
  // Response comes.
  GSourcePtr timer(g_timeout_source_new(static_cast<guint>(call_ms)));
  g_source_set_callback(
      timer.get(),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(timer.get(), context.get());
  while (!answer.arrived && !timed_out) g_main_context_iteration(context.get(), TRUE);
  // Ends the subscription before the answer is judged, so nothing writes to it from here on.
  listening.reset();
  if (!answer.arrived) {
    // Withdrawn, so that no dialog or file turns up later for a capture that failed.
    g_dbus_connection_call(bus.get(), kPortalName, request.c_str(), kRequestInterface, "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // The Close call does not wait for a reply, so the flush makes sure the message has left.
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    return portal_error(fmt::format("no answer within {} ms", timeout.count()));
  }
  if (answer.malformed) return portal_error("its answer is malformed");
  if (answer.code != 0) return portal_error(response_error(answer.code));

  const gchar* uri = nullptr;
  if (!g_variant_lookup(answer.results.get(), "uri", "&s", &uri)) {
    return portal_error("its answer names no picture");
  }
  GErrorOut uri_error;
  GCharPtr path(g_filename_from_uri(uri, nullptr, uri_error.out()));
  if (!path) return portal_error(fmt::format("the answer {}: {}", uri, uri_error.message()));
  // The file is removed here, before decoding, so a picture that fails to decode does not stay
  // behind either.
  auto bytes = take_answered_file(path.get(), kMaxPictureBytes);
  if (!bytes) return portal_error(bytes.error());
  auto image = decode_image(*bytes);
  if (!image) return portal_error(fmt::format("the picture {}: {}", path.get(), image.error()));
  return image;
}

std::expected<std::optional<RgbaImage>, std::string> DesktopShots::capture(
    const MonitorInfo& monitor) {
  std::shared_ptr<Shot> shot;
  std::shared_future<Outcome> outcome_of;  // a copy of its own for each thread that waits
  std::optional<std::promise<Outcome>> taking;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // A picture is joined while it is being taken or for `shared_` after it succeeded, and once
    // per monitor: a second request for the same name starts a new one. With 2 s, a new monitor
    // asking 1.5 s after the end joins, at 2.5 s it does not. A failed picture has no `taken`, so
    // the next caller tries again.
    const bool joinable = last_ && !last_->served.contains(monitor.name) &&
                          (!last_->done || (last_->taken && now - *last_->taken < shared_));
    if (!joinable) {
      last_ = std::make_shared<Shot>();
      taking.emplace();
      last_->outcome = taking->get_future().share();
    }
    // Kept apart from `last_`, which another thread may replace while this one works on its
    // picture.
    shot = last_;
    shot->served.insert(monitor.name);
    outcome_of = shot->outcome;
  }
  if (taking) {
    std::optional<Outcome> outcome;
    try {
      // Runs without the lock, so that other monitors can join in the meantime.
      outcome.emplace(take_());
    } catch (...) {
      // Threads already waiting get the same exception from their future; without this they would
      // see a broken promise instead.
      taking->set_exception(std::current_exception());
      std::lock_guard lock(mutex_);
      shot->done = true;
      throw;
    }
    {
      std::lock_guard lock(mutex_);
      shot->done = true;
      if (*outcome) shot->taken = std::chrono::steady_clock::now();
    }
    // A thread that joins after `done` is set but before this line simply waits on the future.
    taking->set_value(std::move(*outcome));
  }
  // Refers into the shared state, which `outcome_of` keeps alive: each thread cuts from the one
  // picture without copying it.
  const Outcome& outcome = outcome_of.get();
  if (!outcome) return std::unexpected(outcome.error());
  auto found = std::ranges::find(outcome->layout, monitor.name, &MonitorInfo::name);
  // Moved, rescaled or gone between the capture's listing and the picture's.
  if (found == outcome->layout.end() || !same_place(*found, monitor)) return std::nullopt;
  auto part = cut_monitor(outcome->image, outcome->layout, monitor);
  if (!part) return std::unexpected(part.error());
  return std::optional<RgbaImage>(std::move(*part));
}

}  // namespace pictavo
