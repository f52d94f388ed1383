#include "platform/linux/x11_screen_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/populate_pages.h"
#include "lib/text.h"
#include "platform/linux/x11_ptr.h"

namespace pictavo {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// X errors on our own connections belong to the request that caused them; everything
// else goes on to the handler installed before ours (GDK's, in the program).
thread_local Display* trapping_display = nullptr;
thread_local int trapped_error = 0;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == trapping_display) {
    if (trapped_error == 0) trapped_error = event->error_code;
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    trapping_display = display;
    trapped_error = 0;
  }
  ~ErrorTrap() { trapping_display = nullptr; }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server, then answers the first error's text, if any.
  std::optional<std::string> check() {
    XSync(display_, False);
    if (trapped_error == 0) return std::nullopt;
    char text[256] = {};
    XGetErrorText(display_, trapped_error, text, sizeof text);
    return std::string(text);
  }

 private:
  Display* display_;
};

std::expected<DisplayPtr, std::string> open_display(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return std::unexpected(fmt::format("cannot open display {}", name));
  return DisplayPtr(display);
}

// A shared-memory image of a band of rows, kept for the life of its connection: both this
// process and the X server have its pages mapped and warm, where a fresh monitor-sized segment
// cost more in page faults on both sides than the copy itself.
class ShmImage {
 public:
  ShmImage(Display* display, std::uint32_t width, std::uint32_t rows)
      : display_(display), width_(width), rows_(rows) {}
  ~ShmImage() {
    if (attached_) {
      XShmDetach(display_, &info_);
      XSync(display_, False);
    }
    if (image_ != nullptr) {
      image_->data = nullptr;  // the segment is not XDestroyImage's to free
      XDestroyImage(image_);
    }
    if (info_.shmaddr != nullptr && info_.shmaddr != reinterpret_cast<char*>(-1)) {
      shmdt(info_.shmaddr);
    }
  }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  std::expected<void, std::string> attach() {
    int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                             static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                             nullptr, &info_, width_, rows_);
    if (image_ == nullptr) return std::unexpected(std::string("XShmCreateImage failed"));
    auto size = static_cast<std::size_t>(image_->bytes_per_line) * rows_;
    info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (info_.shmid < 0) return std::unexpected(fmt::format("shmget: {}", std::strerror(errno)));
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes away with its last user, even after a crash.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      return std::unexpected(fmt::format("shmat: {}", std::strerror(errno)));
    }
    populate_pages(info_.shmaddr, size);
    info_.readOnly = False;
    ErrorTrap trap(display_);
    XShmAttach(display_, &info_);
    if (auto error = trap.check()) return std::unexpected(fmt::format("XShmAttach: {}", *error));
    attached_ = true;
    return {};
  }

  bool fits(std::uint32_t width, std::uint32_t rows) const {
    return width == width_ && rows == rows_;
  }
  XImage* image() const { return image_; }

 private:
  Display* display_;
  std::uint32_t width_;
  std::uint32_t rows_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

// About a megabyte a band: it stays in the cache between the server's write and the
// conversion, and a 4K monitor takes 16 round trips, a fraction of a millisecond each.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

std::uint32_t band_rows(std::uint32_t width, std::uint32_t height) {
  const std::size_t rows = kBandBytes / (std::size_t{width} * 4);
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(rows, 1, height));
}

// An opaque RGBA image of this size whose pixels are all still to be written (its pages
// taken as it is allocated).
RgbaImage new_rgba(std::uint32_t width, std::uint32_t height) {
  return RgbaImage{width, height, PixelBytes(std::size_t{width} * height * 4)};
}

// Copies `rows` rows of an X image, from its row `first` on, into opaque RGBA rows of
// `out`, from its row `at` on.
void convert_rows(const XImage& image, std::uint32_t first, std::uint32_t rows, RgbaImage& out,
                  std::uint32_t at) {
  const std::uint32_t width = out.width;
  const bool bgrx = image.bits_per_pixel == 32 && image.red_mask == 0xff0000 &&
                    image.green_mask == 0xff00 && image.blue_mask == 0xff &&
                    image.byte_order == LSBFirst && std::endian::native == std::endian::little;
  for (std::uint32_t row = 0; row < rows; ++row) {
    std::uint8_t* target = out.pixels.data() + (std::size_t{at} + row) * width * 4;
    if (bgrx) {
      const auto* source =
          reinterpret_cast<const std::uint8_t*>(image.data) +
          (std::size_t{first} + row) * static_cast<std::size_t>(image.bytes_per_line);
      // Whole pixels as words (both little-endian): the compiler turns this into vector code,
      // several times faster than byte by byte on a 4K monitor.
      for (std::uint32_t column = 0; column < width; ++column) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, source + std::size_t{column} * 4, 4);
        const std::uint32_t rgba =
            ((pixel >> 16) & 0xffu) | (pixel & 0xff00u) | ((pixel & 0xffu) << 16) | 0xff000000u;
        std::memcpy(target + std::size_t{column} * 4, &rgba, 4);
      }
      continue;
    }
    // Any other visual: slow, but right.
    auto channel = [](unsigned long pixel, unsigned long mask) {
      if (mask == 0) return std::uint8_t{0};
      int shift = __builtin_ctzl(mask);
      unsigned long max = mask >> shift;
      return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    for (std::uint32_t column = 0; column < width; ++column) {
      unsigned long pixel = XGetPixel(const_cast<XImage*>(&image), static_cast<int>(column),
                                      static_cast<int>(first + row));
      target[0] = channel(pixel, image.red_mask);
      target[1] = channel(pixel, image.green_mask);
      target[2] = channel(pixel, image.blue_mask);
      target[3] = 255;
      target += 4;
    }
  }
}

// One connection and its band segment; captures running at once take different slots.
struct CaptureSlot {
  std::mutex busy;
  DisplayPtr display;
  std::unique_ptr<ShmImage> shm;
  bool shm_unusable = false;
};

// Items of a property as Xlib hands them back: bytes for format 8, longs for format 32.
template <int Format>
using PropertyItem = std::conditional_t<Format == 8, unsigned char, unsigned long>;

// Any client can put anything into its windows' properties. A property counts only when it
// has exactly the type and format expected and at most max_items items; anything else
// (another type, another format, longer) is treated as absent.
template <int Format>
std::optional<std::vector<PropertyItem<Format>>> read_property(Display* display, Window window,
                                                               Atom property, Atom type,
                                                               unsigned long max_items) {
  static_assert(Format == 8 || Format == 32);
  // The request's length is in 32-bit units.
  const auto units = static_cast<long>(Format == 8 ? (max_items + 3) / 4 : max_items);
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, units, False, type, &actual_type, &format,
                         &items, &remaining, &data) != Success) {
    return std::nullopt;
  }
  XPtr<unsigned char> owned(data);
  if (data == nullptr || actual_type != type || format != Format || remaining != 0 ||
      items > max_items) {
    return std::nullopt;
  }
  const auto* first = reinterpret_cast<const PropertyItem<Format>*>(data);
  return std::vector<PropertyItem<Format>>(first, first + items);
}

// Lists of atoms or small numbers that describe one window; a few are plenty.
constexpr unsigned long kMaxWindowItems = 64;
constexpr unsigned long kMaxStackedWindows = 1 << 16;
constexpr unsigned long kMaxTitleBytes = 1 << 16;

std::vector<unsigned long> read_longs(Display* display, Window window, Atom property, Atom type,
                                      unsigned long max_items = kMaxWindowItems) {
  return read_property<32>(display, window, property, type, max_items)
      .value_or(std::vector<unsigned long>{});
}

class X11ScreenCapture final : public ScreenCapture {
 public:
  X11ScreenCapture(std::string display_name, std::function<double()> scale_factor)
      : display_name_(std::move(display_name)), scale_factor_(std::move(scale_factor)) {
    static std::once_flag installed;
    std::call_once(installed, [] { previous_handler = XSetErrorHandler(on_x_error); });
  }

  std::expected<std::vector<MonitorInfo>, std::string> list_monitors() override {
    std::lock_guard lock(query_mutex_);
    auto display = query_display();
    if (!display) return std::unexpected(display.error());
    Display* dpy = *display;
    Window root = DefaultRootWindow(dpy);
    const double scale = scale_factor_();
    std::vector<MonitorInfo> monitors;
    int event_base = 0;
    int error_base = 0;
    if (!XRRQueryExtension(dpy, &event_base, &error_base)) {
      int screen = DefaultScreen(dpy);
      monitors.push_back({"screen", 0, 0, static_cast<std::uint32_t>(DisplayWidth(dpy, screen)),
                          static_cast<std::uint32_t>(DisplayHeight(dpy, screen)), scale, true});
      return monitors;
    }
    int count = 0;
    XRRMonitorsPtr found(XRRGetMonitors(dpy, root, True, &count));
    if (!found) return monitors;
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& info = found.get()[i];
      XPtr<char> name(XGetAtomName(dpy, info.name));
      monitors.push_back({name ? name.get() : fmt::format("monitor-{}", i), info.x, info.y,
                          static_cast<std::uint32_t>(info.width),
                          static_cast<std::uint32_t>(info.height), scale, info.primary != 0});
    }
    return monitors;
  }

  std::expected<std::optional<RgbaImage>, std::string> capture(
      const MonitorInfo& monitor) override {
    CaptureSlot& slot = take_slot();
    std::lock_guard lock(slot.busy, std::adopt_lock);
    if (!slot.display) {
      auto opened = open_display(display_name_);
      if (!opened) return std::unexpected(opened.error());
      slot.display = std::move(*opened);
    }
    Display* dpy = slot.display.get();
    if (monitor.width == 0 || monitor.height == 0) {
      return std::unexpected(fmt::format("monitor {} has no pixels", monitor.name));
    }
    int screen = DefaultScreen(dpy);
    if (monitor.x < 0 || monitor.y < 0 ||
        monitor.x + static_cast<std::int64_t>(monitor.width) > DisplayWidth(dpy, screen) ||
        monitor.y + static_cast<std::int64_t>(monitor.height) > DisplayHeight(dpy, screen)) {
      return std::nullopt;  // the screen shrank under it: unplugged since it was listed
    }
    if (!slot.shm_unusable && XShmQueryExtension(dpy)) {
      const std::uint32_t rows = band_rows(monitor.width, monitor.height);
      if (!slot.shm || !slot.shm->fits(monitor.width, rows)) {
        slot.shm.reset();
        auto shm = std::make_unique<ShmImage>(dpy, monitor.width, rows);
        if (shm->attach()) {
          slot.shm = std::move(shm);
        } else {
          slot.shm_unusable = true;  // a remote display, say: plain requests still work
        }
      }
      if (slot.shm) {
        RgbaImage pixels = new_rgba(monitor.width, monitor.height);
        ErrorTrap trap(dpy);
        Bool taken = True;
        for (std::uint32_t done = 0; taken && done < monitor.height;) {
          // The segment's height is fixed: the last band ends at the bottom and reads again
          // some rows already converted.
          const std::uint32_t top = std::min(done, monitor.height - rows);
          taken = XShmGetImage(dpy, DefaultRootWindow(dpy), slot.shm->image(), monitor.x,
                               monitor.y + static_cast<int>(top), AllPlanes);
          if (taken) convert_rows(*slot.shm->image(), done - top, top + rows - done, pixels, done);
          done = top + rows;
        }
        auto error = trap.check();
        if (!taken || error) {
          return std::unexpected(fmt::format("cannot capture monitor {}: {}", monitor.name,
                                             error.value_or("XShmGetImage failed")));
        }
        return pixels;
      }
    }
    ErrorTrap trap(dpy);
    XImagePtr image(XGetImage(dpy, DefaultRootWindow(dpy), monitor.x, monitor.y, monitor.width,
                              monitor.height, AllPlanes, ZPixmap));
    auto error = trap.check();
    if (!image || error) {
      return std::unexpected(fmt::format("cannot capture monitor {}: {}", monitor.name,
                                         error.value_or("XGetImage failed")));
    }
    RgbaImage pixels = new_rgba(monitor.width, monitor.height);
    convert_rows(*image, 0, monitor.height, pixels, 0);
    return pixels;
  }

  std::expected<std::vector<WindowRecord>, std::string> list_windows() override {
    std::lock_guard lock(query_mutex_);
    auto display = query_display();
    if (!display) return std::unexpected(display.error());
    Display* dpy = *display;
    Window root = DefaultRootWindow(dpy);
    ErrorTrap trap(dpy);  // windows may vanish while we look at them

    bool managed = false;
    std::vector<Window> bottom_to_top;
    if (auto stacking = read_property<32>(dpy, root, atom(dpy, "_NET_CLIENT_LIST_STACKING"),
                                          XA_WINDOW, kMaxStackedWindows)) {
      managed = true;
      bottom_to_top.assign(stacking->begin(), stacking->end());
    } else {
      Window root_return = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned int child_count = 0;
      const Status listed = XQueryTree(dpy, root, &root_return, &parent, &children, &child_count);
      XPtr<Window> owned(children);
      if (listed && owned) bottom_to_top.assign(owned.get(), owned.get() + child_count);
    }

    std::vector<WindowRecord> windows;
    for (auto it = bottom_to_top.rbegin(); it != bottom_to_top.rend(); ++it) {
      if (auto record = describe(dpy, root, *it, managed)) windows.push_back(std::move(*record));
    }
    return windows;
  }

 private:
  std::expected<Display*, std::string> query_display() {
    if (!query_display_) {
      auto opened = open_display(display_name_);
      if (!opened) return std::unexpected(opened.error());
      query_display_ = std::move(*opened);
    }
    return query_display_.get();
  }

  static Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

  // Locked on return.
  CaptureSlot& take_slot() {
    std::lock_guard lock(slots_mutex_);
    for (auto& slot : slots_) {
      if (slot->busy.try_lock()) return *slot;
    }
    slots_.push_back(std::make_unique<CaptureSlot>());
    slots_.back()->busy.lock();
    return *slots_.back();
  }

  std::optional<WindowRecord> describe(Display* dpy, Window root, Window window, bool managed) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, window, &attributes)) return std::nullopt;
    if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) return std::nullopt;
    if (!managed && attributes.override_redirect) return std::nullopt;

    auto pid = read_longs(dpy, window, atom(dpy, "_NET_WM_PID"), XA_CARDINAL, 1);
    if (!pid.empty() && pid[0] == static_cast<unsigned long>(getpid())) return std::nullopt;
    auto states = read_longs(dpy, window, atom(dpy, "_NET_WM_STATE"), XA_ATOM);
    if (std::ranges::count(states, atom(dpy, "_NET_WM_STATE_HIDDEN")) > 0) return std::nullopt;
    auto types = read_longs(dpy, window, atom(dpy, "_NET_WM_WINDOW_TYPE"), XA_ATOM);
    if (std::ranges::count(types, atom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP")) > 0)
      return std::nullopt;

    WindowRecord record;
    record.title = title_of(dpy, window);
    bool tool = std::ranges::count(types, atom(dpy, "_NET_WM_WINDOW_TYPE_UTILITY")) > 0 ||
                std::ranges::count(types, atom(dpy, "_NET_WM_WINDOW_TYPE_TOOLBAR")) > 0 ||
                std::ranges::count(types, atom(dpy, "_NET_WM_WINDOW_TYPE_MENU")) > 0;
    if (tool && record.title.empty()) return std::nullopt;
    XClassHint hint{};
    if (XGetClassHint(dpy, window, &hint)) {
      XPtr<char> name(hint.res_name);
      XPtr<char> klass(hint.res_class);
      record.app_name = utf8_lossy(klass ? klass.get() : (name ? name.get() : ""));
    }

    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(dpy, window, root, 0, 0, &x, &y, &child)) return std::nullopt;
    long width = attributes.width;
    long height = attributes.height;
    auto extents = read_longs(dpy, window, atom(dpy, "_NET_FRAME_EXTENTS"), XA_CARDINAL, 4);
    // left, right, top, bottom; a frame wider than any screen is no frame.
    constexpr unsigned long kMaxExtent = 1 << 15;
    if (extents.size() == 4 &&
        std::ranges::all_of(extents, [](unsigned long e) { return e <= kMaxExtent; })) {
      x -= static_cast<int>(extents[0]);
      y -= static_cast<int>(extents[2]);
      width += static_cast<long>(extents[0] + extents[1]);
      height += static_cast<long>(extents[2] + extents[3]);
    }
    if (width <= 0 || height <= 0) return std::nullopt;
    record.x = x;
    record.y = y;
    record.width = static_cast<std::uint32_t>(width);
    record.height = static_cast<std::uint32_t>(height);
    return record;
  }

  // UTF-8 whatever the window holds: titles go on to the pages as JSON.
  static std::string title_of(Display* dpy, Window window) {
    if (auto utf8 = read_property<8>(dpy, window, atom(dpy, "_NET_WM_NAME"),
                                     atom(dpy, "UTF8_STRING"), kMaxTitleBytes)) {
      return utf8_lossy(
          std::string_view(reinterpret_cast<const char*>(utf8->data()), utf8->size()));
    }
    XTextProperty property{};
    if (!XGetWMName(dpy, window, &property) || property.value == nullptr) return {};
    XPtr<unsigned char> value(property.value);
    char** list = nullptr;
    int items = 0;
    const int converted = Xutf8TextPropertyToTextList(dpy, &property, &list, &items);
    XStringListPtr owned(list);
    if (converted < Success || !owned || items <= 0) return {};
    return utf8_lossy(owned.get()[0]);
  }

  std::string display_name_;
  std::function<double()> scale_factor_;
  std::mutex query_mutex_;
  DisplayPtr query_display_;
  std::mutex slots_mutex_;
  std::vector<std::unique_ptr<CaptureSlot>> slots_;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture(std::string display_name,
                                                       std::function<double()> scale_factor) {
  return std::make_unique<X11ScreenCapture>(std::move(display_name), std::move(scale_factor));
}

std::unique_ptr<ScreenCapture> make_x11_screen_capture(std::string display_name,
                                                       double scale_factor) {
  return make_x11_screen_capture(std::move(display_name), [scale_factor] { return scale_factor; });
}

}  // namespace pictavo
