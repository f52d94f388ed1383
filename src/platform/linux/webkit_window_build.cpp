// Building a window and its web view: settings, navigation policy, the label script and the
// notices the service listens for.
#include "platform/linux/webkit_window_build.h"

#include <memory>

#include "platform/linux/callback_guard.h"
#include "platform/linux/floating_layer.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/overlay_backdrop.h"
#include "platform/linux/webkit_windows.h"
#include "platform/linux/window_geometry.h"
#include "platform/linux/window_shape.h"
#include "platform/page_scripts.h"

namespace pictavo {
namespace {

constexpr const char* kBundlePrefix = "pictavo://localhost/";

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const {
    if (script != nullptr) webkit_user_script_unref(script);
  }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct WidgetDestroy {
  void operator()(GtkWidget* widget) const {
    if (widget != nullptr) gtk_widget_destroy(widget);
  }
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Pages never leave the bundle.
    if (uri == nullptr || !g_str_has_prefix(uri, kBundlePrefix)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean suppress_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer) {
  return TRUE;
}

// Runs on the web view before its own handler: the view takes every press, so a handler on
// the window never sees one.
gboolean on_overlay_press(GtkWidget* view, GdkEvent*, gpointer window) {
  grab_keyboard(GTK_WIDGET(window), WEBKIT_WEB_VIEW(view));
  return FALSE;  // the page still gets the press
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated";
  }
  return "ended";
}

}  // namespace

// Replaces the script that tells a view's page its label at document start.
void set_label_script(WebKitUserContentManager* content, const std::string& label) {
  webkit_user_content_manager_remove_all_scripts(content);
  UserScriptPtr script(
      webkit_user_script_new(label_script(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

// Override-redirect windows get no focus from a window manager: the keyboard is grabbed
// explicitly, and follows the pointer to whichever overlay the user presses on.
bool grab_keyboard(GtkWidget* window, WebKitWebView* view) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkGrabStatus status = gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE,
                                       nullptr, nullptr, nullptr, nullptr);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return status == GDK_GRAB_SUCCESS;
}

WebKitWindows::Window WebKitWindows::build(const WindowAttributes& attributes) {
  // GTK keeps a toplevel until it is destroyed; this one is until it is handed over.
  const bool override_redirect = attributes.overlay && placement_->override_redirect();
  std::unique_ptr<GtkWidget, WidgetDestroy> owned(
      gtk_window_new(override_redirect ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
  GtkWidget* window = owned.get();
  GtkWindow* gtk = GTK_WINDOW(window);
  gtk_window_set_title(gtk, attributes.title.c_str());
  gtk_window_set_default_size(gtk, attributes.width, attributes.height);
  if (attributes.min_size) {
    GdkGeometry hints{};
    hints.min_width = attributes.min_size->first;
    hints.min_height = attributes.min_size->second;
    gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (attributes.centered) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
  // An override-redirect overlay has no frame to resize by, and a fixed size would keep a
  // spare from taking its monitor's.
  gtk_window_set_resizable(gtk, attributes.resizable || attributes.overlay);
  gtk_window_set_decorated(gtk, attributes.decorations);
  gtk_window_set_keep_above(gtk, attributes.always_on_top);
  if (attributes.all_workspaces) gtk_window_stick(gtk);
  gtk_window_set_skip_taskbar_hint(gtk, !attributes.taskbar);
  gtk_window_set_skip_pager_hint(gtk, !attributes.taskbar);
  gtk_window_set_accept_focus(gtk, attributes.focus);
  gtk_window_set_focus_on_map(gtk, attributes.focus);
  if (attributes.position) {
    gtk_window_move(gtk, static_cast<int>(attributes.position->x),
                    static_cast<int>(attributes.position->y));
  }
  if (attributes.physical_rect) {
    double scale = scale_of(window);
    const PhysicalRect& rect = *attributes.physical_rect;
    gtk_window_move(gtk, static_cast<int>(rect.x / scale), static_cast<int>(rect.y / scale));
    gtk_window_set_default_size(gtk, static_cast<int>(rect.width / scale),
                                static_cast<int>(rect.height / scale));
  }

  if (attributes.overlay) {
    placement_->prepare(gtk, attributes.physical_rect.value_or(PhysicalRect{}));
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  set_label_script(content.get(), attributes.label);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                            "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(suppress_context_menu), nullptr);

  if (attributes.overlay) overlay_backdrop::prepare(window, GTK_WIDGET(view));
  if (attributes.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    shape_when_uncomposited(window, view);
  }
  // A web view asks for more room than a toast has; the window's size decides.
  gtk_widget_set_size_request(GTK_WIDGET(view), 1, 1);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Wayland keeps no toplevel above the others: toasts and pins go on a layer instead.
  if (floating_layer::wanted(attributes)) {
    floating_layer::prepare(gtk, GTK_WIDGET(view), attributes);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     guarded("closing a window",
                             [&] { static_cast<WebKitWindows*>(self)->forget(widget); });
                   }),
                   this);
  if (override_redirect) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_overlay_press), window);
  }
  // Handled from the loop rather than inside WebKit's notice, which goes on using the view
  // after it: the window may be destroyed. The reference keeps a new view from taking the
  // pointer meanwhile.
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(
          +[](WebKitWebView* ended, WebKitWebProcessTerminationReason reason, gpointer data) {
            auto* self = static_cast<WebKitWindows*>(data);
            guarded("a page's process ending", [&] {
              auto held =
                  std::make_shared<GObjectPtr<WebKitWebView>>(WEBKIT_WEB_VIEW(g_object_ref(ended)));
              self->loop_.post([self, held, text = std::string(termination_text(reason))] {
                guarded("a page's process ending", [&] { self->page_ended(held->get(), text); });
              });
            });
          }),
      this);
  webkit_web_view_load_uri(view, (std::string(kBundlePrefix) + attributes.page).c_str());
  gtk_widget_show(GTK_WIDGET(view));
  Window built{owned.release(), view, attributes.overlay, attributes.visible,
               attributes.physical_rect.value_or(PhysicalRect{})};
  if (attributes.overlay && !override_redirect) route_keys(built);
  return built;
}

}  // namespace pictavo
