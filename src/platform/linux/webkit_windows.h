#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/free_memory.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/overlay_placement.h"
#include "platform/main_loop.h"
#include "platform/screen_capture.h"
#include "platform/window_registry.h"
#include "platform/window_service.h"

namespace pictavo {

// A web-process extension for every page: the folder WebKit loads it from and the text it
// is handed when it starts.
struct WebExtensionSetup {
  std::filesystem::path folder;
  std::string init_text;
};

class WebKitWindows final : public WindowService {
 public:
  // Monitors come from `screen`, which outlives the service; `placement` puts overlays on
  // their monitors.
  WebKitWindows(MainLoop& loop, ScreenCapture& screen, std::unique_ptr<OverlayPlacement> placement,
                std::optional<WebExtensionSetup> extension = {});
  ~WebKitWindows() override;

  void install(WebHandlers handlers) override;
  void keep_spares(const WindowAttributes& attributes, std::vector<PhysicalRect> monitors) override;
  bool exists(const std::string& label) const override;
  std::vector<std::string> labels() const override;
  std::optional<Point> pointer_position() const override;
  std::optional<Monitor> primary_monitor() const override;

  // The GTK window of a label, for dialogs that belong to it.
  GtkWindow* gtk_window(const std::string& label) const;

 private:
  // Building, focus and the page: webkit_windows.cpp.
  std::expected<void, std::string> create_impl(const WindowAttributes& attributes) override;
  std::expected<void, std::string> focus_impl(const std::string& label) override;
  void destroy_impl(const std::string& label) override;
  void reload_impl(const std::string& label) override;
  bool is_visible_impl(const std::string& label) const override;
  void evaluate_impl(const std::string& label, const std::string& script) override;
  std::expected<void, std::string> prepare_backdrop_impl(const std::string& label,
                                                         const RgbaImage& frame,
                                                         std::uint8_t dim) override;
  std::expected<void, std::string> show_backdrop_impl(const std::string& label) override;
  // Placement: window_geometry.cpp.
  std::expected<void, std::string> show_impl(const std::string& label) override;
  void set_physical_rect_impl(const std::string& label, PhysicalRect rect) override;
  void resize_impl(const std::string& label, int width, int height) override;
  void move_physical_impl(const std::string& label, int x, int y) override;
  std::optional<PhysicalRect> outer_rect_impl(const std::string& label) const override;
  void start_drag_impl(const std::string& label) override;

  struct Window {
    GtkWidget* window;
    WebKitWebView* view;
    bool overlay = false;
    bool placed = false;  // an overlay counts as shown once it sits on its monitor
    PhysicalRect target;  // an overlay's monitor
  };

  // A window built ahead, its page loaded and waiting for a label.
  struct Spare {
    Window window;
    bool loaded = false;
  };

  Window build(const WindowAttributes& attributes);
  // Puts an overlay on its monitor, above the others: window_geometry.cpp.
  void place_overlay(Window& window);
  bool take_spare(const WindowAttributes& attributes);
  void schedule_refill(std::chrono::milliseconds delay);
  void refill();
  std::vector<PhysicalRect> missing_spares() const;
  std::string label_of(WebKitWebView* view) const;
  void forget(GtkWidget* window);
  // The process behind `view`'s page ended: a spare is replaced, a window reported.
  void page_ended(WebKitWebView* view, const std::string& reason);
  // Keys between overlays the compositor gives the keyboard to: webkit_key_routing.cpp.
  void route_keys(const Window& window);
  void set_key_target(GtkWidget* window, bool pressed);
  bool forward_key(GtkWidget* window, GdkEvent* event);

  // After an overlay phase the spares are rebuilt once the machine has had a moment for the
  // finishing work (encoding, clipboard, toast).
  static constexpr std::chrono::milliseconds kRefillDelay{1000};

  void register_schemes();
  static void serve_bundle(WebKitURISchemeRequest* request, gpointer self);
  static void serve_command(WebKitURISchemeRequest* request, gpointer self);
  static void serve_image(WebKitURISchemeRequest* request, gpointer self);

  MainLoop& loop_;
  ScreenCapture& screen_;
  std::unique_ptr<OverlayPlacement> placement_;
  // The overlay whose page gets the keys, and whether the user pressed on it (then the
  // pointer passing over another overlay no longer takes them away).
  GtkWidget* key_target_ = nullptr;
  bool key_target_pressed_ = false;
  GObjectPtr<WebKitWebContext> context_;
  std::string extension_init_;  // what each web process's extension is started with
  WebHandlers handlers_;
  WindowMap<Window> windows_;
  std::vector<Spare> spares_;
  WindowAttributes spare_attributes_;
  std::vector<PhysicalRect> wanted_spares_;
  SourceId refill_source_;
  // The views' repaints leave cairo's shared memory with the X server holding their pages.
  FreeMemoryHook paint_pools_;
};

}  // namespace pictavo
