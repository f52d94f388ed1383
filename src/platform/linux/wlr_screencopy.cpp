/*
 * Copies one monitor's pixels into an RGBA image over a Wayland connection of its own, using the
 * wlroots screen copy protocol. capture connects if necessary, then copy_output matches the
 * monitor to an output, learns the buffer layout, lends the compositor shared memory, waits for
 * the copy and converts it. Events are handled only inside dispatch_until, where listeners fill
 * the structs that the waiting code tests. Errors travel up as text, while an empty optional means
 * that no unrotated output matches. A connection the display reports as broken is dropped, and the
 * next capture opens a new one.
 */
#include "platform/linux/wlr_screencopy.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/mman.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <utility>

#include "lib/unique_fd.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace pictavo {
namespace {

using Clock = std::chrono::steady_clock;
// Generous: a loaded compositor still answers a copy within milliseconds.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

// The destroy function is part of the type, so the deleter holds no state and each alias below is
// tied to the one call that fits its object.
template <class T, void (*Destroy)(T*)>
struct WlDestroy {
  void operator()(T* object) const {
    if (object != nullptr) Destroy(object);
  }
};
template <class T, void (*Destroy)(T*)>
using WlPtr = std::unique_ptr<T, WlDestroy<T, Destroy>>;

using DisplayPtr = WlPtr<wl_display, wl_display_disconnect>;
using RegistryPtr = WlPtr<wl_registry, wl_registry_destroy>;
using ShmPtr = WlPtr<wl_shm, wl_shm_destroy>;
using ManagerPtr = WlPtr<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy>;
using XdgManagerPtr = WlPtr<zxdg_output_manager_v1, zxdg_output_manager_v1_destroy>;
using XdgOutputPtr = WlPtr<zxdg_output_v1, zxdg_output_v1_destroy>;
using FramePtr = WlPtr<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy>;
using PoolPtr = WlPtr<wl_shm_pool, wl_shm_pool_destroy>;
using BufferPtr = WlPtr<wl_buffer, wl_buffer_destroy>;
using CallbackPtr = WlPtr<wl_callback, wl_callback_destroy>;

// The release request tells the compositor that the output is no longer used. It exists only from
// a certain protocol version; an output bound lower can merely drop its proxy on this side.
void release_output(wl_output* output) {
  if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
    wl_output_release(output);
  } else {
    wl_output_destroy(output);
  }
}
using OutputPtr = WlPtr<wl_output, release_output>;

// Unmaps on destruction. mmap reports failure as MAP_FAILED, not null, so that value marks
// "nothing mapped" and a size set before a failed mmap does no harm. Copies are forbidden because
// two owners would unmap the same range twice.
struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data != MAP_FAILED) munmap(data, size);
  }
};

// Channels of one pixel word, as 8 bits each.
template <class Read>
void convert_rows(std::span<const std::uint8_t> data, const ShmFrameLayout& layout,
                  std::uint8_t* target, Read read) {
  // The target is filled from the top without gaps, while the source row depends on y_invert: an
  // inverted frame of 3 rows is read as 2, 1, 0. Padding at the end of a source row is skipped
  // because each row starts from its own stride offset.
  for (std::uint32_t row = 0; row < layout.height; ++row) {
    const std::uint32_t from = layout.y_invert ? layout.height - 1 - row : row;
    const std::uint8_t* source = data.data() + std::size_t{from} * layout.stride;
    for (std::uint32_t x = 0; x < layout.width; ++x) {
      std::uint32_t word;
      // Copied rather than read through a cast pointer, since a byte span promises no alignment
      // for 32-bit words.
      std::memcpy(&word, source + std::size_t{x} * 4, 4);
      read(word, target);
      // Opaque whatever the source says: in the X formats these bits carry no meaning.
      target[3] = 255;
      target += 4;
    }
  }
}

// The cast keeps the low 8 bits after the shift: 0x00112233 shifted by 16 gives 0x11.
std::uint8_t byte(std::uint32_t word, int shift) {
  return static_cast<std::uint8_t>(word >> shift);
}
// Takes a 10-bit channel and drops its two lowest bits, so 1023 becomes 255 and 512 becomes 128.
std::uint8_t ten_bits(std::uint32_t word, int shift) {
  return static_cast<std::uint8_t>((word >> shift & 0x3ff) >> 2);
}

}  // namespace

// The layout comes from the compositor, so it is checked against the data before a pixel is read.
// The checks divide instead of multiplying, which cannot overflow.
std::expected<RgbaImage, std::string> shm_frame_to_rgba(std::span<const std::uint8_t> data,
                                                        const ShmFrameLayout& layout) {
  if (layout.width == 0 || layout.height == 0) {
    return std::unexpected(std::string("a frame without pixels"));
  }
  // A row needs 4 bytes a pixel: 1920 pixels need a stride of at least 7680. As the width is not
  // zero here, passing this also means the stride is not zero, which the next division relies on.
  if (layout.stride / 4 < layout.width) {
    return std::unexpected(
        fmt::format("a frame {} wide with rows of {} bytes", layout.width, layout.stride));
  }
  // Counts whole rows, padding included: 1080 rows of 7680 bytes need 8294400 bytes, and one byte
  // less is refused.
  if (data.size() / layout.stride < layout.height) {
    return std::unexpected(fmt::format("a {}x{} frame cut short", layout.width, layout.height));
  }
  RgbaImage image{layout.width, layout.height,
                  PixelBytes(std::size_t{layout.width} * layout.height * 4)};
  std::uint8_t* target = image.pixels.data();
  // Words in the machine's byte order, which is the one wl_shm speaks.
  switch (layout.format) {
    // Format names list channels from the highest bits down, so red sits at bit 16 here:
    // 0xff112233 gives 0x11, 0x22, 0x33. Alpha and X variants share a case because the top byte is
    // not used.
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888:
      convert_rows(data, layout, target, [](std::uint32_t w, std::uint8_t* t) {
        t[0] = byte(w, 16), t[1] = byte(w, 8), t[2] = byte(w, 0);
      });
      break;
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888:
      convert_rows(data, layout, target, [](std::uint32_t w, std::uint8_t* t) {
        t[0] = byte(w, 0), t[1] = byte(w, 8), t[2] = byte(w, 16);
      });
      break;
    // Two bits of alpha or padding on top, then three channels of ten bits, with red starting at
    // bit 20 here.
    case WL_SHM_FORMAT_ARGB2101010:
    case WL_SHM_FORMAT_XRGB2101010:
      convert_rows(data, layout, target, [](std::uint32_t w, std::uint8_t* t) {
        t[0] = ten_bits(w, 20), t[1] = ten_bits(w, 10), t[2] = ten_bits(w, 0);
      });
      break;
    case WL_SHM_FORMAT_ABGR2101010:
    case WL_SHM_FORMAT_XBGR2101010:
      convert_rows(data, layout, target, [](std::uint32_t w, std::uint8_t* t) {
        t[0] = ten_bits(w, 0), t[1] = ten_bits(w, 10), t[2] = ten_bits(w, 20);
      });
      break;
    default:
      return std::unexpected(fmt::format("a frame in pixel format {:#x}", layout.format));
  }
  return image;
}

// One display connection and the objects bound on it. The listeners keep raw pointers to this
// struct and to its outputs, so it must stay at one address while the registry lives; connect
// therefore builds it on the heap.
struct WlrScreenCopy::Connection {
  struct Output {
    Connection* owner = nullptr;
    // The registry's number for this output, the only thing a removal event gives to find it by.
    std::uint32_t global = 0;
    OutputPtr output;
    XdgOutputPtr xdg;
    // Empty until xdg-output has answered; find_output never matches an empty name.
    std::string name;
    std::int32_t x = 0;  // logical, from xdg-output: wl_output says 0,0 on sway
    std::int32_t y = 0;
    std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  };

  DisplayPtr display;
  RegistryPtr registry;
  ShmPtr shm;
  ManagerPtr manager;
  XdgManagerPtr xdg_manager;
  std::list<Output> outputs;  // stable addresses for the listeners

  ~Connection() {
    // Proxies go before the display they live on.
    outputs.clear();
    xdg_manager.reset();
    manager.reset();
    shm.reset();
    registry.reset();
  }

  // A display error is permanent, so it explains later failures too. Code 0 means the display
  // itself has recorded none, and only the general text is left.
  std::string error_text() const {
    const int code = wl_display_get_error(display.get());
    return code != 0 ? fmt::format("the connection broke ({})", std::strerror(code))
                     : std::string("the connection broke");
  }

  // Reads and dispatches events until `done` says so, for at most kAnswerTimeout.
  template <class Done>
  std::expected<void, std::string> dispatch_until(Done done) {
    wl_display* d = display.get();
    // One deadline for the whole wait, so unrelated events that keep waking the loop do not extend
    // it.
    const auto deadline = Clock::now() + kAnswerTimeout;
    for (;;) {
      // Handlers run before the test, because the awaited event may already lie in the queue from
      // an earlier read; polling first could then wait for something that has arrived.
      if (wl_display_dispatch_pending(d) < 0) return std::unexpected(error_text());
      if (done()) return {};
      if (wl_display_prepare_read(d) != 0) continue;  // more queued: dispatch them first
      // Requests are only buffered until now, and the compositor cannot answer what it has not
      // received. EAGAIN means the socket is full: the rest stays buffered and the next round
      // flushes again.
      if (wl_display_flush(d) < 0 && errno != EAGAIN) {
        // A prepared read must end in either a read or a cancel, hence the cancel on each way out
        // before wl_display_read_events.
        wl_display_cancel_read(d);
        return std::unexpected(error_text());
      }
      // Rounded up, so a remaining 0.3 ms waits 1 ms instead of counting as already expired.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        wl_display_cancel_read(d);
        return std::unexpected(std::string("no answer from the compositor"));
      }
      pollfd watch{wl_display_get_fd(d), POLLIN, 0};
      const int ready = poll(&watch, 1, static_cast<int>(left));
      if (ready <= 0) {
        wl_display_cancel_read(d);
        // A timeout or an interrupting signal goes round again, where the deadline decides.
        if (ready < 0 && errno != EINTR) return std::unexpected(error_text());
        continue;
      }
      // Only moves events from the socket into the queue; their handlers run at the top of the
      // next round.
      if (wl_display_read_events(d) < 0) return std::unexpected(error_text());
    }
  }

  // Everything the compositor sent before now has been handled.
  std::expected<void, std::string> roundtrip() {
    // Declared before the callback, so the callback is destroyed first and a wait that timed out
    // leaves no listener pointing at this variable.
    bool synced = false;
    static constexpr wl_callback_listener listener{
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    // The compositor handles requests in order, so its answer to this one follows the events
    // caused by earlier requests.
    CallbackPtr callback(wl_display_sync(display.get()));
    if (!callback) return std::unexpected(error_text());
    wl_callback_add_listener(callback.get(), &listener, &synced);
    return dispatch_until([&synced] { return synced; });
  }

  // Outputs announced since the last look get their names and positions.
  std::expected<void, std::string> refresh_outputs() {
    // Lets on_global and on_global_remove run first, so monitors plugged in or removed since the
    // last capture are accounted for.
    if (auto synced = roundtrip(); !synced) return synced;
    bool asked = false;
    for (Output& output : outputs) {
      // A set xdg object also marks an output as already asked. Its listener stays attached, so
      // later moves arrive without asking again.
      if (output.xdg) continue;
      output.xdg.reset(
          zxdg_output_manager_v1_get_xdg_output(xdg_manager.get(), output.output.get()));
      zxdg_output_v1_add_listener(output.xdg.get(), &kXdgOutputListener, &output);
      asked = true;
    }
    // The second round trip brings the names and positions just requested; with no new output it
    // is saved.
    return asked ? roundtrip() : std::expected<void, std::string>{};
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version) {
    auto* self = static_cast<Connection*>(data);
    const std::string_view kind(interface);
    auto bind = [&](const wl_interface* type, std::uint32_t highest) {
      // Binds the lower of the offered version and the highest one handled here: 4 offered against
      // 3 gives 3, 1 offered gives 1. Binding above the offer is a protocol error that ends the
      // connection.
      return wl_registry_bind(registry, name, type, std::min(version, highest));
    };
    if (kind == wl_shm_interface.name && !self->shm) {
      self->shm.reset(static_cast<wl_shm*>(bind(&wl_shm_interface, 1)));
    } else if (kind == zwlr_screencopy_manager_v1_interface.name && !self->manager) {
      self->manager.reset(
          static_cast<zwlr_screencopy_manager_v1*>(bind(&zwlr_screencopy_manager_v1_interface, 3)));
    } else if (kind == zxdg_output_manager_v1_interface.name && !self->xdg_manager) {
      self->xdg_manager.reset(
          static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3)));
    } else if (kind == wl_output_interface.name) {
      // Stored in the list before the listener is attached, since the listener needs the final
      // address.
      Output& output = self->outputs.emplace_back();
      output.owner = self;
      output.global = name;
      output.output.reset(static_cast<wl_output*>(bind(&wl_output_interface, 3)));
      wl_output_add_listener(output.output.get(), &kOutputListener, &output);
    }
  }
  static void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
    // Erasing the entry also destroys its proxies, so its listeners can no longer fire on a freed
    // Output.
    static_cast<Connection*>(data)->outputs.remove_if(
        [name](const Output& output) { return output.global == name; });
  }
  static constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

  // Unused events still need a function: libwayland aborts when an event meets a null slot.
  static constexpr wl_output_listener kOutputListener{
      .geometry = [](void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                     std::int32_t, const char*, const char*,
                     std::int32_t transform) { static_cast<Output*>(data)->transform = transform; },
      .mode = [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
      .done = [](void*, wl_output*) {},
      .scale = [](void*, wl_output*, std::int32_t) {},
      .name = [](void*, wl_output*, const char*) {},
      .description = [](void*, wl_output*, const char*) {},
  };
  // Only the position and the name are kept; find_output matches by these two.
  static constexpr zxdg_output_v1_listener kXdgOutputListener{
      .logical_position =
          [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
            auto* output = static_cast<Output*>(data);
            output->x = x;
            output->y = y;
          },
      .logical_size = [](void*, zxdg_output_v1*, std::int32_t, std::int32_t) {},
      .done = [](void*, zxdg_output_v1*) {},
      .name = [](void* data, zxdg_output_v1*,
                 const char* name) { static_cast<Output*>(data)->name = name; },
      .description = [](void*, zxdg_output_v1*, const char*) {},
  };
};

namespace {

using Connection = WlrScreenCopy::Connection;

// Opens the display and returns only when the interfaces needed for a copy are bound and the
// outputs named. On failure the half-built connection cleans up after itself.
std::expected<std::unique_ptr<Connection>, std::string> connect() {
  auto connection = std::make_unique<Connection>();
  // Null selects the display named by the environment.
  connection->display.reset(wl_display_connect(nullptr));
  if (!connection->display) {
    return std::unexpected(
        fmt::format("connect to the Wayland compositor: {}", std::strerror(errno)));
  }
  connection->registry.reset(wl_display_get_registry(connection->display.get()));
  wl_registry_add_listener(connection->registry.get(), &Connection::kRegistryListener,
                           connection.get());
  // The registry announces its interfaces as events, so the checks below mean something only after
  // this round trip.
  if (auto synced = connection->roundtrip(); !synced) {
    return std::unexpected(fmt::format("list the compositor's interfaces: {}", synced.error()));
  }
  if (!connection->manager) {
    return std::unexpected(std::string("the compositor offers no wlroots screen copy"));
  }
  if (!connection->shm || !connection->xdg_manager) {
    return std::unexpected(std::string("the compositor offers no shared memory or output names"));
  }
  if (auto named = connection->refresh_outputs(); !named) {
    return std::unexpected(fmt::format("name the outputs: {}", named.error()));
  }
  return connection;
}

// What the frame's listener has heard so far. copy_output waits on it twice: first for described,
// then for ready, with failed ending either wait.
struct FrameState {
  ShmFrameLayout layout;
  bool offered = false;  // a wl_shm buffer was described
  // No further buffer kinds will follow. This can be true without offered, when no shared-memory
  // buffer was among them.
  bool described = false;
  bool ready = false;
  bool failed = false;
};

constexpr zwlr_screencopy_frame_v1_listener kFrameListener{
    .buffer =
        [](void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format, std::uint32_t width,
           std::uint32_t height, std::uint32_t stride) {
          auto* state = static_cast<FrameState*>(data);
          state->layout.format = format;
          state->layout.width = width;
          state->layout.height = height;
          state->layout.stride = stride;
          state->offered = true;
          // Before version 3 the description ends with the one buffer.
          if (zwlr_screencopy_frame_v1_get_version(frame) < 3) state->described = true;
        },
    .flags =
        [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
          static_cast<FrameState*>(data)->layout.y_invert =
              (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
        },
    .ready = [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                std::uint32_t) { static_cast<FrameState*>(data)->ready = true; },
    .failed = [](void* data,
                 zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; },
    .damage = [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t) {},
    .linux_dmabuf = [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                       std::uint32_t) {},
    .buffer_done =
        [](void* data, zwlr_screencopy_frame_v1*) {
          // From version 3 on several buffer kinds may be listed, and this event closes the list.
          static_cast<FrameState*>(data)->described = true;
        },
};

// Names are tried on the whole list before positions, so a position match cannot win over an exact
// name. The pointer returned is good only while the output stays in the list.
const Connection::Output* find_output(const Connection& connection, const MonitorInfo& monitor) {
  for (const auto& output : connection.outputs) {
    if (!output.name.empty() && output.name == monitor.name) return &output;
  }
  // Monitors listed by GDK carry no output names: their logical corner tells them apart.
  const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1;
  // Monitor corners are in physical pixels, outputs in logical ones: 3840 at scale 2 is 1920, and
  // 2560 at scale 1.5 rounds to 1707.
  const auto x = static_cast<std::int32_t>(std::lround(monitor.x / scale));
  const auto y = static_cast<std::int32_t>(std::lround(monitor.y / scale));
  for (const auto& output : connection.outputs) {
    if (output.x == x && output.y == y) return &output;
  }
  return nullptr;
}

// Runs one capture on an open connection. It can wait up to four times, each with its own
// deadline: twice while refreshing outputs, once for the layout and once for the pixels.
std::expected<std::optional<RgbaImage>, std::string> copy_output(Connection& connection,
                                                                 const MonitorInfo& monitor) {
  if (auto named = connection.refresh_outputs(); !named) return std::unexpected(named.error());
  const Connection::Output* output = find_output(connection, monitor);
  // Not an error but "cannot serve this monitor": the conversion can flip rows but not turn a
  // rotated picture.
  if (output == nullptr || output->transform != WL_OUTPUT_TRANSFORM_NORMAL) return std::nullopt;

  // The listener writes here through a raw pointer, so the state is declared ahead of the frame
  // and outlives it.
  FrameState state;
  // Declared before the frame, so the frame goes first and the buffer it may be copying into
  // after it.
  Mapping mapping;
  UniqueFd fd;
  PoolPtr pool;
  BufferPtr buffer;
  // Without the pointer, unless the compositor draws it in software into the output.
  FramePtr frame(
      zwlr_screencopy_manager_v1_capture_output(connection.manager.get(), 0, output->output.get()));
  zwlr_screencopy_frame_v1_add_listener(frame.get(), &kFrameListener, &state);
  // Failure must end the wait as well, or a refused frame would only surface as a timeout.
  if (auto described =
          connection.dispatch_until([&state] { return state.described || state.failed; });
      !described) {
    return std::unexpected(described.error());
  }
  if (state.failed) return std::unexpected(std::string("failed"));
  if (!state.offered) return std::unexpected(std::string("no shared-memory buffer offered"));

  const ShmFrameLayout& layout = state.layout;
  // Widened before multiplying, so a large frame does not wrap at 32 bits. The protocol carries
  // pool sizes as signed 32-bit numbers, which sets the upper limit below.
  mapping.size = std::size_t{layout.stride} * layout.height;
  if (mapping.size == 0 || mapping.size > std::size_t{INT32_MAX}) {
    return std::unexpected(fmt::format("a buffer of {}x{}, {} bytes a row", layout.width,
                                       layout.height, layout.stride));
  }
  fd.reset(memfd_create("pictavo-screen-copy", MFD_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("memfd_create: {}", std::strerror(errno)));
  // A new memory file is empty; it needs its full length before either side maps it.
  if (ftruncate(fd.get(), static_cast<off_t>(mapping.size)) != 0) {
    return std::unexpected(fmt::format("size the buffer: {}", std::strerror(errno)));
  }
  // Shared, so that the compositor's writes show up here, and read-only because this side never
  // writes.
  mapping.data = mmap(nullptr, mapping.size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (mapping.data == MAP_FAILED) {
    return std::unexpected(fmt::format("map the buffer: {}", std::strerror(errno)));
  }
  pool.reset(
      wl_shm_create_pool(connection.shm.get(), fd.get(), static_cast<std::int32_t>(mapping.size)));
  buffer.reset(wl_shm_pool_create_buffer(pool.get(), 0, static_cast<std::int32_t>(layout.width),
                                         static_cast<std::int32_t>(layout.height),
                                         static_cast<std::int32_t>(layout.stride), layout.format));
  // The buffer has to match the described layout exactly, hence the values passed back unchanged
  // above. The request leaves with the flush inside dispatch_until, and the pixels are complete
  // only once ready arrives.
  zwlr_screencopy_frame_v1_copy(frame.get(), buffer.get());
  if (auto copied = connection.dispatch_until([&state] { return state.ready || state.failed; });
      !copied) {
    return std::unexpected(copied.error());
  }
  if (state.failed) return std::unexpected(std::string("failed"));
  // Converts into memory of its own, so the mapping can go when this function returns.
  auto image = shm_frame_to_rgba(
      std::span(static_cast<const std::uint8_t*>(mapping.data), mapping.size), layout);
  if (!image) return std::unexpected(image.error());
  return std::move(*image);
}

}  // namespace

WlrScreenCopy::WlrScreenCopy(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
WlrScreenCopy::~WlrScreenCopy() = default;

std::expected<std::unique_ptr<WlrScreenCopy>, std::string> WlrScreenCopy::open() {
  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  return std::unique_ptr<WlrScreenCopy>(new WlrScreenCopy(std::move(*connection)));
}

std::expected<std::optional<RgbaImage>, std::string> WlrScreenCopy::capture(
    const MonitorInfo& monitor) {
  // Held for the whole exchange: captures share one connection and its event queue, so a second
  // caller waits for the first to finish.
  std::lock_guard lock(mutex_);
  if (!connection_) {
    // Broken by the compositor earlier (restarted, or a protocol error): start afresh.
    auto connection = connect();
    // connection_ stays empty on failure, so the next capture tries to connect again.
    if (!connection) {
      return std::unexpected(
          fmt::format("screen copy of {}: {}", monitor.name, connection.error()));
    }
    connection_ = std::move(*connection);
  }
  auto image = copy_output(*connection_, monitor);
  if (!image) {
    // Only a display error makes the connection useless. A refused frame or a missing answer
    // leaves it open for the next capture.
    if (wl_display_get_error(connection_->display.get()) != 0) connection_.reset();
    return std::unexpected(fmt::format("screen copy of {}: {}", monitor.name, image.error()));
  }
  return image;
}

}  // namespace pictavo
