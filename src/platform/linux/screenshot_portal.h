#pragma once
// Capture through the desktop's Screenshot portal, the route where the compositor offers no
// wlroots screen copy (GNOME, KDE). The portal answers one picture of the whole desktop in a
// file; each monitor's frame is cut out of it by the monitor layout.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/rgba_image.h"
#include "platform/screen_capture.h"

namespace pictavo {

// One picture of the whole desktop and the monitors it was taken with.
struct DesktopShot {
  RgbaImage image;
  std::vector<MonitorInfo> layout;
};

// `monitor`'s part of `desktop`, a picture of the bounding box of `layout` in the compositor's
// logical coordinates (a monitor's x / scale and so on) at one scale for the whole picture,
// the one its width gives. The part comes at the monitor's physical size: on mixed scales the
// picture holds a lower-scale monitor enlarged, and every n-th pixel gives it back.
std::expected<RgbaImage, std::string> cut_monitor(const RgbaImage& desktop,
                                                  const std::vector<MonitorInfo>& layout,
                                                  const MonitorInfo& monitor);

// The contents of a file another process wrote for us at a path anyone may write to, and
// then the file removed: only a regular file of ours, not a link or a device, of at most
// `limit` bytes; the name is unlinked only while it still names the file read.
std::expected<std::string, std::string> take_answered_file(const std::string& path,
                                                           std::uint64_t limit);

// Asks org.freedesktop.portal.Screenshot on the session bus for the whole desktop without a
// dialog and decodes the picture it answers. Blocks; any thread. Errors begin
// "Screenshot portal: ".
std::expected<RgbaImage, std::string> portal_screenshot(std::chrono::milliseconds timeout);

// Lets the monitors of one capture, captured on threads of their own at about the same time,
// share one desktop picture: each asks for its part, and a picture serves each monitor once,
// while it is being taken or shortly after.
class DesktopShots {
 public:
  using Take = std::function<std::expected<DesktopShot, std::string>()>;
  // A finished picture still serves monitors that ask within `shared` of its end.
  explicit DesktopShots(Take take, std::chrono::milliseconds shared = std::chrono::seconds(2))
      : take_(std::move(take)), shared_(shared) {}

  // Nothing when the monitor is not in the layout the picture was taken with.
  std::expected<std::optional<RgbaImage>, std::string> capture(const MonitorInfo& monitor);

 private:
  using Outcome = std::expected<DesktopShot, std::string>;
  struct Shot {
    std::shared_future<Outcome> outcome;
    std::set<std::string> served;
    std::optional<std::chrono::steady_clock::time_point> taken;  // once it succeeded
    bool done = false;
  };

  Take take_;
  std::chrono::milliseconds shared_;
  std::mutex mutex_;
  std::shared_ptr<Shot> last_;
};

}  // namespace pictavo
