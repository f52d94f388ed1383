#include "platform/linux/webkit_windows.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/linux/callback_guard.h"
#include "platform/linux/gobject_ptr.h"

// After GTK: Xlib defines macros that clash with C++ names.
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace pictavo {
namespace {

constexpr const char* kBundlePrefix = "pictavo://localhost/";
constexpr std::size_t kMaxBodyBytes = 256u << 20;

// Finishes a scheme request on the main thread: WebKit objects are not thread-safe.
struct FinishJob {
  WebKitURISchemeRequest* request;  // the job owns this reference
  SchemeReply reply;
  std::string content_type;
};

void finish_now(FinishJob& job) {
  gsize size = job.reply.body.size();
  GBytesPtr bytes(bytes_from_string(std::move(job.reply.body)));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(job.reply.status),
                                        nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : job.reply.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) job.content_type = value;
  }
  // The content type must also sit in the headers, or the page does not see it.
  if (!job.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), job.content_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(job.request, response.get());
  g_object_unref(job.request);
}

void finish_on_main(WebKitURISchemeRequest* owned_request, SchemeReply reply) {
  auto* job = new FinishJob{owned_request, std::move(reply), {}};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::unique_ptr<FinishJob> finished(static_cast<FinishJob*>(data));
        guarded("finishing a page request", [&] { finish_now(*finished); });
        return G_SOURCE_REMOVE;
      },
      job, nullptr);
}

// Answers a request exactly once from any thread; a request dropped unanswered gets a 500
// instead of hanging the page.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~PendingRequest() {
    if (auto* request = request_.exchange(nullptr)) {
      finish_on_main(request, {500, {}, "no answer"});
    }
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  void answer(SchemeReply reply) {
    if (auto* request = request_.exchange(nullptr)) finish_on_main(request, std::move(reply));
  }

 private:
  std::atomic<WebKitURISchemeRequest*> request_;
};

SchemeReply json_reply(const CommandReply& reply) {
  return {reply.ok ? 200 : 400,
          {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}},
          reply.json};
}

// A failed command's answer: the text as a JSON string, stray bytes replaced.
SchemeReply json_error(std::string_view text) {
  return json_reply(
      {false, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

std::string route_path(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  return path != nullptr ? path : "";
}

// Reads a command's body chunk by chunk without blocking the main thread.
struct BodyReader {
  std::shared_ptr<PendingRequest> pending;
  GObjectPtr<GInputStream> stream;
  CommandCall call;
  CommandHandler* handler;
};

void dispatch(BodyReader& reader) {
  auto pending = reader.pending;
  (*reader.handler)(std::move(reader.call),
                    [pending](CommandReply reply) { pending->answer(json_reply(reply)); });
}

void read_more(BodyReader* reader);

void read_chunk(std::unique_ptr<BodyReader>& reader, GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  GBytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error));
  if (!chunk) {
    std::string text = fmt::format("cannot read the request body: {}", error->message);
    g_error_free(error);
    reader->pending->answer(json_error(text));
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
  if (size == 0) {
    dispatch(*reader);
    return;
  }
  if (reader->call.body.size() + size > kMaxBodyBytes) {
    reader->pending->answer(json_error("request body too large"));
    return;
  }
  reader->call.body.append(bytes, size);
  read_more(reader.release());
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyReader> reader(static_cast<BodyReader*>(data));
  auto pending = reader->pending;
  guarded(
      "command", [&] { read_chunk(reader, source, result); },
      [&pending](const char* text) { pending->answer(json_error(text)); });
}

void read_more(BodyReader* reader) {
  g_input_stream_read_bytes_async(reader->stream.get(), 1 << 16, G_PRIORITY_DEFAULT, nullptr,
                                  on_body_chunk, reader);
}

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

std::string label_script(const std::string& label) {
  return fmt::format("window.__PICTAVO__ = Object.freeze({{ label: {} }});",
                     nlohmann::json(label).dump());
}

// Replaces the script that tells a view's page its label at document start.
void set_label_script(WebKitUserContentManager* content, const std::string& label) {
  webkit_user_content_manager_remove_all_scripts(content);
  WebKitUserScript* script =
      webkit_user_script_new(label_script(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// After an overlay phase the spares are rebuilt once the machine has had a moment for the
// finishing work (encoding, clipboard, toast).
constexpr std::chrono::milliseconds kRefillDelay{1000};

double scale_of_display(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  return monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1.0;
}

double scale_of(GtkWidget* window) { return std::max(1, gtk_widget_get_scale_factor(window)); }

// An overlay is mapped at once but parked beyond the top-left corner of the desktop, so its
// page lays out and paints at full size while hidden; showing it is then only a move. A
// window that is mapped late takes hundreds of milliseconds to show its first paint.
// Override-redirect windows may sit off screen: no window manager pulls them back.
void park_off_screen(GtkWidget* window) {
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  gtk_window_move(GTK_WINDOW(window), -width - 64, -height - 64);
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

WebKitWindows::WebKitWindows(MainLoop& loop, std::optional<WebExtensionSetup> extension)
    : loop_(loop), context_(webkit_web_context_new()) {
  if (extension) {
    // Before the first web view: each web process reads both when it starts.
    webkit_web_context_set_web_extensions_directory(context_, extension->folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_, g_variant_new_string(extension->init_text.c_str()));
  }
  webkit_web_context_register_uri_scheme(context_, "pictavo", &WebKitWindows::serve_bundle, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context_, "ipc", &WebKitWindows::serve_command, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context_, "qvx", &WebKitWindows::serve_image, this,
                                         nullptr);
  auto* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "pictavo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qvx");
}

WebKitWindows::~WebKitWindows() {
  if (refill_source_ != 0) g_source_remove(refill_source_);
  wanted_spares_.clear();
  while (!spares_.empty()) gtk_widget_destroy(spares_.front().window.window);
  while (!windows_.empty()) gtk_widget_destroy(windows_.begin()->second.window);
  g_object_unref(context_);
}

void WebKitWindows::install(WebHandlers handlers) { handlers_ = std::move(handlers); }

void WebKitWindows::serve_bundle(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebKitWindows*>(data);
  auto* owned = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  guarded(
      "page bundle request",
      [&] {
        auto asset =
            self->handlers_.assets ? self->handlers_.assets(route_path(request)) : std::nullopt;
        if (!asset) {
          finish_on_main(std::exchange(owned, nullptr), {404, {}, "not found"});
          return;
        }
        SchemeReply reply{
            200, {{"Content-Type", std::string(asset->content_type)}}, std::string(asset->bytes)};
        if (asset->content_type.starts_with("text/html")) {
          reply.headers.emplace_back("Content-Security-Policy",
                                     self->handlers_.content_security_policy);
        }
        finish_on_main(std::exchange(owned, nullptr), std::move(reply));
      },
      [&owned](const char* text) {
        if (owned != nullptr) finish_on_main(std::exchange(owned, nullptr), {500, {}, text});
      });
}

void WebKitWindows::serve_command(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebKitWindows*>(data);
  auto pending = std::make_shared<PendingRequest>(request);
  guarded(
      "command",
      [&] {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        if (method == nullptr || g_strcmp0(method, "POST") != 0 || !self->handlers_.command) {
          pending->answer(json_error("commands are sent with POST"));
          return;
        }
        CommandCall call;
        call.window_label = self->label_of(webkit_uri_scheme_request_get_web_view(request));
        std::string path = route_path(request);
        call.name = path.substr(std::min(path.find_first_not_of('/'), path.size()));
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
          soup_message_headers_foreach(
              headers,
              [](const char* name, const char* value, gpointer map) {
                std::string key(name);
                std::ranges::transform(key, key.begin(),
                                       [](unsigned char c) { return std::tolower(c); });
                (*static_cast<std::map<std::string, std::string>*>(map))[key] = value;
              },
              &call.headers);
        }
        GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
        auto reader = std::make_unique<BodyReader>(pending, GObjectPtr<GInputStream>(body),
                                                   std::move(call), &self->handlers_.command);
        if (body == nullptr) {
          dispatch(*reader);
          return;
        }
        read_more(reader.release());
      },
      [&pending](const char* text) { pending->answer(json_error(text)); });
}

void WebKitWindows::serve_image(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebKitWindows*>(data);
  auto pending = std::make_shared<PendingRequest>(request);
  guarded(
      "image request",
      [&] {
        if (!self->handlers_.image) {
          pending->answer({404, {}, "not found"});
          return;
        }
        self->handlers_.image(route_path(request),
                              [pending](SchemeReply reply) { pending->answer(std::move(reply)); });
      },
      [&pending](const char* text) {
        pending->answer({500, {}, text});
      });
}

std::string WebKitWindows::label_of(WebKitWebView* view) const {
  for (auto& [label, window] : windows_) {
    if (window.view == view) return label;
  }
  return {};
}

std::expected<const WebKitWindows::Window*, std::string> WebKitWindows::find(
    const std::string& label) const {
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::unexpected(fmt::format("window not found: {}", label));
  return &found->second;
}

WebKitWindows::Window* WebKitWindows::find_mutable(const std::string& label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

void WebKitWindows::forget(GtkWidget* window) {
  std::erase_if(spares_, [window](const Spare& spare) { return spare.window.window == window; });
  auto found = std::ranges::find_if(
      windows_, [window](auto& entry) { return entry.second.window == window; });
  if (found == windows_.end()) return;
  bool overlay = found->second.overlay;
  windows_.erase(found);
  if (overlay) schedule_refill(kRefillDelay);
  if (windows_.empty()) loop_.request_exit(std::nullopt);
}

WebKitWindows::Window WebKitWindows::build(const WindowAttributes& attributes) {
  GtkWidget* window = gtk_window_new(attributes.overlay ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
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

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  set_label_script(content, attributes.label);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(suppress_context_menu), nullptr);

  if (attributes.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // A web view asks for more room than a toast has; the window's size decides.
  gtk_widget_set_size_request(GTK_WIDGET(view), 1, 1);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     guarded("closing a window",
                             [&] { static_cast<WebKitWindows*>(self)->forget(widget); });
                   }),
                   this);
  if (attributes.overlay) {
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
  return Window{window, view, attributes.overlay, attributes.visible,
                attributes.physical_rect.value_or(PhysicalRect{})};
}

std::expected<void, std::string> WebKitWindows::create(const WindowAttributes& attributes) {
  if (windows_.contains(attributes.label)) {
    return std::unexpected(fmt::format("a window labelled {} already exists", attributes.label));
  }
  if (attributes.overlay && !attributes.visible && take_spare(attributes)) return {};
  Window window = build(attributes);
  windows_[attributes.label] = window;
  if (attributes.overlay) {
    if (!attributes.visible) park_off_screen(window.window);
    gtk_widget_show(window.window);
    return {};
  }
  if (attributes.visible) gtk_widget_show(window.window);
  return {};
}

bool WebKitWindows::take_spare(const WindowAttributes& attributes) {
  if (!attributes.physical_rect) return false;
  const PhysicalRect& wanted = *attributes.physical_rect;
  // Only a spare of the monitor's size: another would first have to be resized and laid out
  // again, on the very path the spares exist to shorten.
  auto ready = std::ranges::find_if(spares_, [&wanted](const Spare& spare) {
    return spare.loaded && spare.window.target.width == wanted.width &&
           spare.window.target.height == wanted.height;
  });
  if (ready == spares_.end()) return false;
  Window window = ready->window;
  window.target = wanted;
  spares_.erase(ready);
  gtk_window_set_title(GTK_WINDOW(window.window), attributes.title.c_str());
  set_label_script(webkit_web_view_get_user_content_manager(window.view), attributes.label);
  windows_[attributes.label] = window;
  // The spare's page waits for its label; a reload would find it in the label script.
  evaluate(attributes.label, fmt::format("window.__pictavoAssign && window.__pictavoAssign({});",
                                         nlohmann::json(attributes.label).dump()));
  return true;
}

void WebKitWindows::keep_spares(const WindowAttributes& attributes,
                                std::vector<PhysicalRect> monitors) {
  spare_attributes_ = attributes;
  spare_attributes_.label = std::string(kSpareLabel);
  spare_attributes_.title.clear();  // nothing to find by name until it is a window
  spare_attributes_.visible = false;
  wanted_spares_ = std::move(monitors);
  // Spares of monitors that are gone (or changed size) would only hold memory.
  std::vector<PhysicalRect> unmatched = wanted_spares_;
  std::vector<GtkWidget*> surplus;
  for (const Spare& spare : spares_) {
    auto same = std::ranges::find_if(unmatched, [&spare](const PhysicalRect& rect) {
      return rect.width == spare.window.target.width && rect.height == spare.window.target.height;
    });
    if (same == unmatched.end()) {
      surplus.push_back(spare.window.window);
    } else {
      unmatched.erase(same);
    }
  }
  for (GtkWidget* window : surplus) gtk_widget_destroy(window);  // "destroy" forgets it
  schedule_refill(std::chrono::milliseconds(0));
}

std::vector<PhysicalRect> WebKitWindows::missing_spares() const {
  std::vector<PhysicalRect> missing = wanted_spares_;
  for (const Spare& spare : spares_) {
    auto same = std::ranges::find_if(missing, [&spare](const PhysicalRect& rect) {
      return rect.width == spare.window.target.width && rect.height == spare.window.target.height;
    });
    if (same != missing.end()) missing.erase(same);
  }
  return missing;
}

void WebKitWindows::schedule_refill(std::chrono::milliseconds delay) {
  if (refill_source_ != 0 || missing_spares().empty()) return;
  refill_source_ = g_timeout_add(
      static_cast<guint>(delay.count()),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<WebKitWindows*>(data);
        // Not while an overlay phase runs: the spares would compete with it for the CPU.
        // (Checked again after a pause: a source due at once would starve WebKit's own.)
        self->refill_source_ = 0;
        bool overlays_live = std::ranges::any_of(
            self->windows_, [](const auto& entry) { return entry.second.overlay; });
        guarded("building spare overlays", [&] {
          if (overlays_live) {
            self->schedule_refill(kRefillDelay);
          } else {
            self->refill();
          }
        });
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebKitWindows::refill() {
  for (const PhysicalRect& rect : missing_spares()) {
    WindowAttributes attributes = spare_attributes_;
    attributes.physical_rect = rect;
    Window window = build(attributes);
    g_signal_connect(window.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       auto* self = static_cast<WebKitWindows*>(data);
                       for (Spare& spare : self->spares_) {
                         if (spare.window.view == view) spare.loaded = true;
                       }
                     }),
                     this);
    park_off_screen(window.window);
    gtk_widget_show(window.window);
    spares_.push_back(Spare{window, false});
  }
}

void WebKitWindows::page_ended(WebKitWebView* view, const std::string& reason) {
  auto spare = std::ranges::find_if(
      spares_, [view](const Spare& candidate) { return candidate.window.view == view; });
  if (spare != spares_.end()) {
    // It would never draw, and a capture that took it would show a blank overlay.
    logging::lib().warn("spare overlay page ended: {}, building another", reason);
    gtk_widget_destroy(spare->window.window);  // "destroy" forgets it
    schedule_refill(kRefillDelay);
    return;
  }
  std::string label = label_of(view);
  if (label.empty() || !handlers_.page_ended) return;  // its window is gone already
  handlers_.page_ended(label, reason);
}

bool WebKitWindows::exists(const std::string& label) const { return windows_.contains(label); }

std::vector<std::string> WebKitWindows::labels() const {
  std::vector<std::string> labels;
  for (auto& entry : windows_) labels.push_back(entry.first);
  return labels;
}

std::expected<void, std::string> WebKitWindows::show(const std::string& label) {
  Window* window = find_mutable(label);
  if (window == nullptr) return std::unexpected(fmt::format("window not found: {}", label));
  if (window->overlay) {
    if (!window->placed) {
      double scale = scale_of(window->window);
      gtk_window_move(GTK_WINDOW(window->window), static_cast<int>(window->target.x / scale),
                      static_cast<int>(window->target.y / scale));
      window->placed = true;
    }
    if (GdkWindow* gdk_window = gtk_widget_get_window(window->window)) gdk_window_raise(gdk_window);
    return {};
  }
  gtk_widget_show(window->window);
  return {};
}

std::expected<void, std::string> WebKitWindows::focus(const std::string& label) {
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  if ((*window)->overlay) {
    if (!grab_keyboard((*window)->window, (*window)->view)) {
      return std::unexpected(fmt::format("could not take the keyboard for {}", label));
    }
    return {};
  }
  // The server's time, not the last user time GTK saw: after an overlay's keyboard grab that
  // one is older than the last focus change, and the server ignores the request.
  GdkWindow* gdk_window = gtk_widget_get_window((*window)->window);
  guint32 now = gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)
                    ? gdk_x11_get_server_time(gdk_window)
                    : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW((*window)->window), now);
  gtk_widget_grab_focus(GTK_WIDGET((*window)->view));
  return {};
}

std::expected<void, std::string> WebKitWindows::destroy(const std::string& label) {
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  // Overlays go together, so whichever of them holds the keyboard gives it back now.
  if ((*window)->overlay) {
    gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display((*window)->window)));
  }
  gtk_widget_destroy((*window)->window);  // "destroy" forgets it
  return {};
}

std::expected<void, std::string> WebKitWindows::reload(const std::string& label) {
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  webkit_web_view_reload((*window)->view);  // starts a web process when its own is gone
  return {};
}

std::expected<bool, std::string> WebKitWindows::is_visible(const std::string& label) const {
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  if ((*window)->overlay) return (*window)->placed;
  return static_cast<bool>(gtk_widget_get_visible((*window)->window));
}

std::expected<void, std::string> WebKitWindows::set_physical_rect(const std::string& label,
                                                                  PhysicalRect rect) {
  Window* window = find_mutable(label);
  if (window == nullptr) return std::unexpected(fmt::format("window not found: {}", label));
  double scale = scale_of(window->window);
  GtkWindow* gtk = GTK_WINDOW(window->window);
  bool same_size = rect.width == window->target.width && rect.height == window->target.height;
  if (!window->overlay || !same_size) {
    gtk_window_resize(gtk, static_cast<int>(rect.width / scale),
                      static_cast<int>(rect.height / scale));
  }
  if (window->overlay) {
    window->target = rect;
    if (!window->placed) {
      // Parked by its new size, so that no part of it shows.
      gtk_window_move(gtk, -static_cast<int>(rect.width / scale) - 64,
                      -static_cast<int>(rect.height / scale) - 64);
      return {};
    }
  }
  gtk_window_move(gtk, static_cast<int>(rect.x / scale), static_cast<int>(rect.y / scale));
  return {};
}

std::expected<void, std::string> WebKitWindows::resize(const std::string& label, int width,
                                                       int height) {
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  if (width <= 0 || height <= 0) {
    return std::unexpected(fmt::format("cannot resize {} to {}x{}", label, width, height));
  }
  gtk_window_resize(GTK_WINDOW((*window)->window), width, height);
  return {};
}

std::expected<void, std::string> WebKitWindows::move_physical(const std::string& label, int x,
                                                              int y) {
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  double scale = scale_of((*window)->window);
  gtk_window_move(GTK_WINDOW((*window)->window), static_cast<int>(x / scale),
                  static_cast<int>(y / scale));
  return {};
}

std::optional<PhysicalRect> WebKitWindows::outer_rect(const std::string& label) const {
  auto window = find(label);
  if (!window) return std::nullopt;
  GtkWindow* gtk = GTK_WINDOW((*window)->window);
  double scale = scale_of((*window)->window);
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(gtk, &x, &y);
  gtk_window_get_size(gtk, &width, &height);
  PhysicalRect rect{static_cast<int>(x * scale), static_cast<int>(y * scale),
                    static_cast<int>(width * scale), static_cast<int>(height * scale)};
  // GTK reports a popup's new size only once the server has configured it; an overlay's
  // size is what it was given.
  if ((*window)->overlay && (*window)->target.width > 0) {
    rect.width = (*window)->target.width;
    rect.height = (*window)->target.height;
  }
  return rect;
}

std::expected<void, std::string> WebKitWindows::start_drag(const std::string& label) {
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW((*window)->window), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

void WebKitWindows::evaluate(const std::string& label, const std::string& script) {
  auto window = find(label);
  if (!window) return;
  webkit_web_view_evaluate_javascript((*window)->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::optional<Point> WebKitWindows::pointer_position() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return std::nullopt;
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  double scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return Point{x * scale, y * scale};
}

std::optional<Monitor> WebKitWindows::primary_monitor() const {
  // XRandR's monitors rather than GDK's: GDK only knows monitors that own an output.
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(xdisplay, DefaultRootWindow(xdisplay), True, &count);
  if (monitors == nullptr) return std::nullopt;
  std::optional<Monitor> found;
  for (int i = 0; i < count && !found; ++i) {
    if (monitors[i].primary) {
      found = Monitor{{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}, 1.0};
    }
  }
  if (!found && count > 0) {
    found = Monitor{{monitors[0].x, monitors[0].y, monitors[0].width, monitors[0].height}, 1.0};
  }
  XRRFreeMonitors(monitors);
  if (found) found->scale_factor = scale_of_display(display);
  return found;
}

GtkWindow* WebKitWindows::gtk_window(const std::string& label) const {
  auto window = find(label);
  return window ? GTK_WINDOW((*window)->window) : nullptr;
}

}  // namespace pictavo
