// Keys between overlays on a compositor that gives the keyboard to one overlay of its
// choosing (the last one mapped): the overlay the user works in gets them instead. Before
// the user presses on an overlay that is the one the pointer enters (at first the focused
// one); after, the one pressed on, where the selection is.
#include <algorithm>
#include <memory>

#include "platform/linux/callback_guard.h"
#include "platform/linux/webkit_windows.h"

namespace pictavo {
namespace {

struct EventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

}  // namespace

void WebKitWindows::route_keys(const Window& window) {
  // On the window, ahead of its own handler, which hands keys to the view. WebKit sends a
  // key its page left alone through the window once more: such a key arrives here in the
  // overlay that has the keys, and goes on as usual.
  auto on_key = +[](GtkWidget* widget, GdkEvent* event, gpointer self) -> gboolean {
    bool forwarded = false;
    guarded("passing a key to another overlay",
            [&] { forwarded = static_cast<WebKitWindows*>(self)->forward_key(widget, event); });
    return forwarded;
  };
  g_signal_connect(window.window, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window.window, "key-release-event", G_CALLBACK(on_key), this);
  // Pointer notices tell which overlay the user works in; the view still gets them. On the
  // view, which has a window of its own and takes every pointer event.
  auto on_enter = +[](GtkWidget* view, GdkEvent*, gpointer self) -> gboolean {
    guarded("following the pointer between overlays", [&] {
      static_cast<WebKitWindows*>(self)->set_key_target(gtk_widget_get_toplevel(view), false);
    });
    return FALSE;
  };
  auto on_press = +[](GtkWidget* view, GdkEvent*, gpointer self) -> gboolean {
    guarded("following the pointer between overlays", [&] {
      static_cast<WebKitWindows*>(self)->set_key_target(gtk_widget_get_toplevel(view), true);
    });
    return FALSE;
  };
  g_signal_connect(window.view, "enter-notify-event", G_CALLBACK(on_enter), this);
  g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_press), this);
}

void WebKitWindows::set_key_target(GtkWidget* window, bool pressed) {
  auto found = std::ranges::find_if(windows_, [window](const auto& entry) {
    return entry.second.window == window && entry.second.overlay;
  });
  if (found == windows_.end()) return;  // a spare, out of sight
  if (pressed) {
    key_target_pressed_ = true;
  } else if (key_target_pressed_) {
    return;  // the pointer only passes over
  }
  if (key_target_ == window) return;
  key_target_ = window;
  gtk_widget_grab_focus(GTK_WIDGET(found->second.view));
}

bool WebKitWindows::forward_key(GtkWidget* window, GdkEvent* event) {
  if (key_target_ == nullptr || key_target_ == window) return false;
  GdkWindow* target = gtk_widget_get_window(key_target_);
  if (target == nullptr) return false;
  std::unique_ptr<GdkEvent, EventFree> copy(gdk_event_copy(event));
  g_object_unref(copy->key.window);
  copy->key.window = GDK_WINDOW(g_object_ref(target));
  gtk_main_do_event(copy.get());
  return true;
}

}  // namespace pictavo
