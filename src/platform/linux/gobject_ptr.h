#pragma once
// Owns a GLib reference from the moment it is acquired.
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace pictavo {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* variant) const {
    if (variant != nullptr) g_variant_unref(variant);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GSourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
// A source attached to a context: dropping it detaches it, so its callback never runs.
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

struct GMainContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

// Fills a GError out-parameter and owns what it is given:
//   GErrorOut error;  call(..., error.out());  if (error) use(error->message);
class GErrorOut {
 public:
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* operator->() const { return error_; }
  // The message, or `fallback` when the call failed without saying why.
  std::string message(const char* fallback = "unknown error") const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : fallback;
  }
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() { GErrorFree{}(error_); }

 private:
  GError* error_ = nullptr;
};

// A main-context source removed when its owner goes, unless it has run to its end: a
// callback that returns G_SOURCE_REMOVE calls release() first.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(other.release()) {}
  SourceId& operator=(SourceId&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~SourceId() { reset(); }
  void reset(guint id = 0) {
    if (id_ != 0) g_source_remove(id_);
    id_ = id;
  }
  guint release() { return std::exchange(id_, 0U); }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

// A std::string handed to GLib without a copy.
inline GBytes* bytes_from_string(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned);
}

}  // namespace pictavo
