#pragma once
// Web-view windows and the three schemes their pages reach: the page bundle, the command
// channel and the image scheme. Every operation runs on the main thread unless it says
// otherwise.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/rgba_image.h"

namespace pictavo {

inline constexpr std::string_view kSpareLabel = "spare";

struct PhysicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Point {
  double x = 0;
  double y = 0;
};

struct Monitor {
  PhysicalRect rect;  // physical pixels of the virtual desktop
  double scale_factor = 1.0;
};

struct WindowAttributes {
  std::string label;
  std::string page = "index.html";  // within the bundle, a fragment allowed
  std::string title = "Pictavo";
  int width = 800;  // inner size, logical pixels
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::optional<PhysicalRect> physical_rect;  // placed exactly, physical pixels
  std::optional<Point> position;              // top-left, logical pixels
  bool centered = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool taskbar = true;
  bool shadow = true;
  bool focus = true;
  // Covers a monitor above every other window, panels included, and takes the keyboard
  // while it has the focus.
  bool overlay = false;
};

// A page's call over the command channel. The label comes from the web view that made the
// request, never from anything the page sends.
struct CommandCall {
  std::string window_label;
  std::string name;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct CommandReply {
  bool ok = true;
  std::string json;  // the result, or the JSON string of the error text
};
// Callable once, from any thread.
using CommandResponder = std::function<void(CommandReply)>;
using CommandHandler = std::function<void(CommandCall, CommandResponder)>;

struct SchemeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};
using SchemeResponder = std::function<void(SchemeReply)>;
// `path` is the URL's path without the query.
using SchemeHandler = std::function<void(std::string path, SchemeResponder)>;

struct PageAsset {
  std::string_view content_type;
  std::string_view bytes;
};
using AssetLookup = std::function<std::optional<PageAsset>(std::string_view path)>;

// The process behind a window's page ended (crashed, killed, out of memory). The window is
// left as it was, blank, for the core to close or reload. Main thread.
using PageEndedHandler = std::function<void(const std::string& label, const std::string& reason)>;

struct WebHandlers {
  AssetLookup assets;
  CommandHandler command;
  SchemeHandler image;
  std::string content_security_policy;
  PageEndedHandler page_ended;
};

// The rules every window service keeps are applied here, once: a label names one window,
// an operation on a label that names none fails with the same text whatever the backend, a
// size must have an area. A backend does only its own work, in the `*_impl` hooks, which
// are called for a label that names a window (create_impl: for one that names none).
class WindowService {
 public:
  virtual ~WindowService() = default;
  virtual void install(WebHandlers handlers) = 0;

  std::expected<void, std::string> create(const WindowAttributes& attributes);
  // Keeps one overlay window like `attributes` per monitor built ahead, at the monitor's
  // size, with its page loaded, so that creating an overlay of that size (physical_rect) is
  // only a matter of giving one its label. Spares are no windows: labels() does not list
  // them. Their pages see the label kSpareLabel until then. A spare whose page ends is
  // replaced; the core never hears of it.
  virtual void keep_spares(const WindowAttributes& attributes,
                           std::vector<PhysicalRect> monitors) = 0;
  virtual bool exists(const std::string& label) const = 0;
  virtual std::vector<std::string> labels() const = 0;
  std::expected<void, std::string> show(const std::string& label);
  std::expected<void, std::string> focus(const std::string& label);
  std::expected<void, std::string> destroy(const std::string& label);
  // Loads the window's page again, in a new web process if its own has ended.
  std::expected<void, std::string> reload(const std::string& label);
  std::expected<bool, std::string> is_visible(const std::string& label) const;
  std::expected<void, std::string> set_physical_rect(const std::string& label, PhysicalRect rect);
  std::expected<void, std::string> resize(const std::string& label, int width, int height);
  // Moves the window's top-left corner to a point of the virtual desktop, physical pixels.
  std::expected<void, std::string> move_physical(const std::string& label, int x, int y);
  // Where the window is and how large, outer frame, physical pixels; nullopt when unknown.
  std::optional<PhysicalRect> outer_rect(const std::string& label) const;
  std::expected<void, std::string> start_drag(const std::string& label);
  // Runs script in the window's page; nothing is answered.
  void evaluate(const std::string& label, const std::string& script);
  // Paints `frame` under black of opacity `dim`/255 (the frame as the page will first draw it)
  // into the hidden overlay `label`, for show_backdrop. Only draws, so it may be called with
  // the frame's lock held. Fails where the backend cannot, or when the frame is not the size
  // of the window's monitor.
  std::expected<void, std::string> prepare_backdrop(const std::string& label,
                                                    const RgbaImage& frame, std::uint8_t dim);
  // Puts the overlay `label` on its monitor at once, showing its prepared backdrop in place
  // of the page until the page has drawn: the next show() hands the window to its page.
  std::expected<void, std::string> show_backdrop(const std::string& label);
  virtual std::optional<Point> pointer_position() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;

 protected:
  virtual std::expected<void, std::string> create_impl(const WindowAttributes& attributes) = 0;
  virtual std::expected<void, std::string> show_impl(const std::string& label) = 0;
  virtual std::expected<void, std::string> focus_impl(const std::string& label) = 0;
  virtual void destroy_impl(const std::string& label) = 0;
  virtual void reload_impl(const std::string& label) = 0;
  virtual bool is_visible_impl(const std::string& label) const = 0;
  virtual void set_physical_rect_impl(const std::string& label, PhysicalRect rect) = 0;
  virtual void resize_impl(const std::string& label, int width, int height) = 0;
  virtual void move_physical_impl(const std::string& label, int x, int y) = 0;
  virtual std::optional<PhysicalRect> outer_rect_impl(const std::string& label) const = 0;
  virtual void start_drag_impl(const std::string& label) = 0;
  virtual void evaluate_impl(const std::string& label, const std::string& script) = 0;
  virtual std::expected<void, std::string> prepare_backdrop_impl(const std::string& label,
                                                                 const RgbaImage& frame,
                                                                 std::uint8_t dim) = 0;
  virtual std::expected<void, std::string> show_backdrop_impl(const std::string& label) = 0;

 private:
  // Nothing, or the error that names an unknown label.
  std::expected<void, std::string> known(const std::string& label) const;
};

}  // namespace pictavo
