#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/main_loop.h"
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
  explicit WebKitWindows(MainLoop& loop, std::optional<WebExtensionSetup> extension = {});
  ~WebKitWindows() override;

  void install(WebHandlers handlers) override;
  std::expected<void, std::string> create(const WindowAttributes& attributes) override;
  bool exists(const std::string& label) const override;
  std::vector<std::string> labels() const override;
  std::expected<void, std::string> show(const std::string& label) override;
  std::expected<void, std::string> focus(const std::string& label) override;
  std::expected<void, std::string> destroy(const std::string& label) override;
  std::expected<bool, std::string> is_visible(const std::string& label) const override;
  std::expected<void, std::string> set_physical_rect(const std::string& label,
                                                     PhysicalRect rect) override;
  std::expected<void, std::string> resize(const std::string& label, int width, int height) override;
  std::expected<void, std::string> start_drag(const std::string& label) override;
  void evaluate(const std::string& label, const std::string& script) override;
  std::optional<Point> pointer_position() const override;
  std::optional<Monitor> primary_monitor() const override;

  // The GTK window of a label, for dialogs that belong to it.
  GtkWindow* gtk_window(const std::string& label) const;

 private:
  struct Window {
    GtkWidget* window;
    WebKitWebView* view;
  };

  std::expected<const Window*, std::string> find(const std::string& label) const;
  std::string label_of(WebKitWebView* view) const;
  void forget(GtkWidget* window);

  static void serve_bundle(WebKitURISchemeRequest* request, gpointer self);
  static void serve_command(WebKitURISchemeRequest* request, gpointer self);
  static void serve_image(WebKitURISchemeRequest* request, gpointer self);

  MainLoop& loop_;
  WebKitWebContext* context_;
  WebHandlers handlers_;
  std::map<std::string, Window> windows_;
};

}  // namespace pictavo
