// Loaded by WebKit into every web process of the program. It gives each page two functions:
// `__pictavoReadFrame(label)`, which copies that overlay's frozen frame out of shared memory
// into an ArrayBuffer of the page: {width, height, pixels}, or null when there is none; and
// `__pictavoWriteImage(label, width, height, pixels)`, which leaves the page's RGBA pixels in
// shared memory for the program and answers whether it could. The image scheme hands a 4K
// frame over in most of a second, a request body takes seconds; these take milliseconds.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "lib/populate_pages.h"
#include "platform/linux/frame_shm.h"
#include "platform/linux/loader_pages.h"

namespace {

using namespace pictavo;
using frame_shm::Fd;
using frame_shm::read_exactly;
using frame_shm::write_exactly;

// The names of the running program's objects, handed over at start.
std::string& name_prefix() {
  static std::string prefix;
  return prefix;
}

// Memory the page owns: handing the shared memory itself to JavaScript kills the process.
JSCValue* new_array_buffer(JSCContext* context, std::uint64_t size) {
  jsc_context_clear_exception(context);
  JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
  JSCValue* buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE,
                                                static_cast<double>(size), G_TYPE_NONE);
  g_object_unref(constructor);
  if (jsc_context_get_exception(context) != nullptr) {
    jsc_context_clear_exception(context);  // out of memory: the page takes the slow road
    if (buffer != nullptr) g_object_unref(buffer);
    return nullptr;
  }
  if (buffer != nullptr &&
      (!jsc_value_is_array_buffer(buffer) || jsc_value_array_buffer_get_size(buffer) != size)) {
    g_object_unref(buffer);  // the page replaced ArrayBuffer
    return nullptr;
  }
  return buffer;
}

// A missing label costs one failed shm_open: a fraction of a millisecond, even as the first
// call in a fresh web process.
JSCValue* read_frame(const char* label, gpointer) {
  JSCContext* context = jsc_context_get_current();
  if (label == nullptr || !frame_shm::valid_label(label) || name_prefix().empty()) {
    return jsc_value_new_null(context);
  }
  Fd fd(shm_open((name_prefix() + label).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
  frame_shm::Header header{};
  if (fd.get() < 0 || !frame_shm::read_header(fd.get(), frame_shm::kMagic, header))
    return jsc_value_new_null(context);

  auto size = frame_shm::pixel_bytes(header.width, header.height);
  JSCValue* pixels = new_array_buffer(context, size);
  if (pixels == nullptr) return jsc_value_new_null(context);
  void* data = jsc_value_array_buffer_get_data(pixels, nullptr);
  populate_pages(data, size);
  if (!read_exactly(fd.get(), data, size, static_cast<off_t>(frame_shm::kPixelOffset))) {
    g_object_unref(pixels);
    return jsc_value_new_null(context);
  }

  JSCValue* frame = jsc_value_new_object(context, nullptr, nullptr);
  for (auto [name, value] : {std::pair{"width", header.width}, {"height", header.height}}) {
    JSCValue* number = jsc_value_new_number(context, value);
    jsc_value_object_set_property(frame, name, number);
    g_object_unref(number);
  }
  jsc_value_object_set_property(frame, "pixels", pixels);
  g_object_unref(pixels);
  return frame;
}

gboolean write_image(const char* label, guint width, guint height, JSCValue* pixels, gpointer) {
  if (label == nullptr || !frame_shm::valid_label(label) || name_prefix().empty() || width == 0 ||
      height == 0 || width > frame_shm::kMaxSide || height > frame_shm::kMaxSide ||
      pixels == nullptr || !jsc_value_is_typed_array(pixels) ||
      jsc_value_typed_array_get_type(pixels) != JSC_TYPED_ARRAY_UINT8) {
    return FALSE;
  }
  gsize length = 0;
  const void* data = jsc_value_typed_array_get_data(pixels, &length);
  if (data == nullptr || length != frame_shm::pixel_bytes(width, height)) return FALSE;

  // Whatever has the name is replaced: O_EXCL makes the object ours and private.
  const std::string name = frame_shm::page_image_name(name_prefix(), label);
  shm_unlink(name.c_str());
  Fd fd(shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() < 0) return FALSE;
  // The magic goes in last: a reader that finds it finds the whole image.
  char head[frame_shm::kPixelOffset] = {};
  frame_shm::Header header{{}, width, height};
  std::memcpy(head, &header, sizeof header);
  if (!write_exactly(fd.get(), head, sizeof head, 0) ||
      !write_exactly(fd.get(), data, length, static_cast<off_t>(frame_shm::kPixelOffset)) ||
      !write_exactly(fd.get(), frame_shm::kPageImageMagic, sizeof frame_shm::kPageImageMagic, 0)) {
    shm_unlink(name.c_str());  // /dev/shm is full: the page sends the pixels instead
    return FALSE;
  }
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, "__pictavoReadFrame", G_CALLBACK(read_frame),
                                              nullptr, nullptr, JSC_TYPE_VALUE, 1, G_TYPE_STRING);
  JSCValue* writer = jsc_value_new_function(context, "__pictavoWriteImage", G_CALLBACK(write_image),
                                            nullptr, nullptr, G_TYPE_BOOLEAN, 4, G_TYPE_STRING,
                                            G_TYPE_UINT, G_TYPE_UINT, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  // Neither writable nor configurable: the page cannot swap them for something else.
  jsc_value_object_define_property_data(global, "__pictavoReadFrame",
                                        static_cast<JSCValuePropertyFlags>(0), function);
  jsc_value_object_define_property_data(global, "__pictavoWriteImage",
                                        static_cast<JSCValuePropertyFlags>(0), writer);
  g_object_unref(global);
  g_object_unref(writer);
  g_object_unref(function);
  g_object_unref(context);
}

// What a page's start freed stays in the C library's heap: given back once the page has had
// a moment to draw (a spare then waits, drawn ahead, for its capture).
constexpr guint kTrimDelaySeconds = 3;

void trim_heap_soon() {
  static guint source = 0;
  if (source != 0) g_source_remove(source);
  source = g_timeout_add_seconds(
      kTrimDelaySeconds,
      +[](gpointer) -> gboolean {
        source = 0;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// By the time a page has loaded, WebKit has set up its EGL display, and with it the GL driver.
// Nothing loads the driver again: its pages are dropped once, not on every load.
void on_document_loaded(WebKitWebPage*, gpointer) {
  static bool driver_released = false;
  if (!std::exchange(driver_released, true)) release_loader_pages(is_gl_driver);
  trim_heap_soon();
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  auto* data = const_cast<GVariant*>(user_data);
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(sdd)"))) return;
  const char* sent = nullptr;
  double plain = 0;
  double huge = 0;
  g_variant_get(data, "(&sdd)", &sent, &plain, &huge);
  // What the program has found fresh pages to cost, so that this process need not find out.
  if (plain >= 0 && huge >= 0) {
    populate_detail::fresh_cost[0] = plain;
    populate_detail::fresh_cost[1] = huge;
  }
  std::string prefix = sent;
  if (!prefix.starts_with("/") || prefix.find('/', 1) != std::string::npos) return;
  name_prefix() = std::move(prefix);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
