// The three schemes pages reach: the page bundle, the command channel and the image scheme.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/linux/callback_guard.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/webkit_windows.h"

namespace pictavo {
namespace {

// 268435456 bytes. A body of exactly this size is accepted; one byte more is refused.
constexpr std::size_t kMaxBodyBytes = 256u << 20;

struct SoupHeadersUnref {
  void operator()(SoupMessageHeaders* headers) const {
    if (headers != nullptr) soup_message_headers_unref(headers);
  }
};
using SoupHeadersPtr = std::unique_ptr<SoupMessageHeaders, SoupHeadersUnref>;

// Finishes a scheme request on the main thread: WebKit objects are not thread-safe.
struct FinishJob {
  // Holds a reference, so the request stays alive until the main thread gets to it.
  GObjectPtr<WebKitURISchemeRequest> request;
  SchemeReply reply;
  std::string content_type;
};

// Uses the job up: the body is moved out of it, so this can run only once per job.
void finish_now(FinishJob& job) {
  // Taken before the move below, after which the string's size is no longer dependable.
  gsize size = job.reply.body.size();
  GBytesPtr bytes(bytes_from_string(std::move(job.reply.body)));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(job.reply.status),
                                        nullptr);
  SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  for (auto& [name, value] : job.reply.headers) {
    soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
    // Header names match in any case. If a reply carries several content types, all are appended
    // but the last one is set on the response.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) job.content_type = value;
  }
  // The content type must also sit in the headers, or the page does not see it.
  if (!job.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), job.content_type.c_str());
  }
  // The response takes over the headers' reference, hence release(): keeping it here would unref
  // them twice.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(job.request.get(), response.get());
}

// Called on the thread that is running the main loop, this finishes the request before it returns;
// called from another thread, it queues the job and returns at once.
void finish_on_main(GObjectPtr<WebKitURISchemeRequest> request, SchemeReply reply) {
  auto job = std::make_unique<FinishJob>(std::move(request), std::move(reply));
  // The context frees the job after the call, or unrun if it goes first.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("finishing a page request", [&] { finish_now(*static_cast<FinishJob*>(data)); });
        return G_SOURCE_REMOVE;
      },
      job.release(), [](gpointer data) { delete static_cast<FinishJob*>(data); });
}

// Answers a request exactly once from any thread; a request dropped unanswered gets a 500
// instead of hanging the page.
class PendingRequest {
 public:
  // The reference taken here is handed on, not dropped, by whichever of answer() and the
  // destructor gets to the pointer first.
  explicit PendingRequest(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  // Runs when the last shared copy goes, for example when a handler discards its callback without
  // calling it.
  ~PendingRequest() {
    if (auto* request = request_.exchange(nullptr)) {
      finish_on_main(GObjectPtr<WebKitURISchemeRequest>(request), {500, {}, "no answer"});
    }
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  // The exchange lets one caller take the pointer. A second answer, even from another thread at
  // the same moment, finds null and does nothing.
  void answer(SchemeReply reply) {
    if (auto* request = request_.exchange(nullptr)) {
      finish_on_main(GObjectPtr<WebKitURISchemeRequest>(request), std::move(reply));
    }
  }

 private:
  std::atomic<WebKitURISchemeRequest*> request_;  // a reference of its own until answered
};

// The page's origin is the pictavo scheme, so a reply from another scheme is cross-origin: without
// the allow-origin header its script could not read the result.
SchemeReply json_reply(const CommandReply& reply) {
  return {reply.ok ? 200 : 400,
          {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}},
          reply.json};
}

// A failed command's answer: the text as a JSON string, stray bytes replaced.
SchemeReply json_error(std::string_view text) {
  // The replace handler matters because dump() throws on invalid UTF-8 by default, and this runs
  // where a failure is already being reported.
  return json_reply(
      {false, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

// A null path becomes an empty string, since building a std::string from null is undefined.
std::string route_path(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  return path != nullptr ? path : "";
}

// Reads a command's body chunk by chunk without blocking the main thread.
struct BodyReader {
  // Shared with the command's callback, which may outlive this reader.
  std::shared_ptr<PendingRequest> pending;
  GObjectPtr<GInputStream> stream;
  CommandCall call;
  // Points into the service's own handlers, which must stay in place until the body has been read.
  CommandHandler* handler;
};

// The callback gets its own copy of the pending request, as the reader may be freed as soon as
// this returns. The call is moved out, so a reader is dispatched once.
void dispatch(BodyReader& reader) {
  auto pending = reader.pending;
  (*reader.handler)(std::move(reader.call),
                    [pending](CommandReply reply) { pending->answer(json_reply(reply)); });
}

void read_more(BodyReader* reader);

// One step of the loop read_more, on_body_chunk, read_chunk. The reader is passed by reference so
// that each path that ends the loop leaves it with the caller to free, while the path that goes on
// releases it to the next read.
void read_chunk(std::unique_ptr<BodyReader>& reader, GObject* source, GAsyncResult* result) {
  GErrorOut error;
  GBytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
  if (!chunk) {
    reader->pending->answer(
        json_error(fmt::format("cannot read the request body: {}", error.message())));
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
  // An empty chunk marks the end of the stream: the body is complete and the command can run.
  if (size == 0) {
    dispatch(*reader);
    return;
  }
  // Checked before appending, so the stored body never grows past the limit.
  if (reader->call.body.size() + size > kMaxBodyBytes) {
    reader->pending->answer(json_error("request body too large"));
    return;
  }
  reader->call.body.append(bytes, size);
  read_more(reader.release());
}

// Takes back the reader that read_more gave away as a raw pointer. The pending request is copied
// first because the reader may already be released when the failure handler needs it.
void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyReader> reader(static_cast<BodyReader*>(data));
  auto pending = reader->pending;
  guarded(
      "command", [&] { read_chunk(reader, source, result); },
      [&pending](const char* text) { pending->answer(json_error(text)); });
}

// Takes ownership of the reader until the callback runs. Each read asks for at most 65536 bytes,
// so a body at the limit takes at least 4096 rounds through the main loop.
void read_more(BodyReader* reader) {
  g_input_stream_read_bytes_async(reader->stream.get(), 1 << 16, G_PRIORITY_DEFAULT, nullptr,
                                  on_body_chunk, reader);
}

}  // namespace

// Each handler gets this object as a bare pointer with no destroy notice, so it must outlive the
// requests the context serves.
void WebKitWindows::register_schemes() {
  webkit_web_context_register_uri_scheme(context_.get(), "pictavo", &WebKitWindows::serve_bundle,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(context_.get(), "ipc", &WebKitWindows::serve_command, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context_.get(), "qvx", &WebKitWindows::serve_image, this,
                                         nullptr);
  auto* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "pictavo");
  // Pages come from the pictavo scheme, so their requests to these two are cross-origin and need
  // the schemes enabled for CORS.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qvx");
}

// Answers within the call, so a plain reference does instead of a PendingRequest. Moving it out
// marks the request as answered, which is what the failure handler tests.
void WebKitWindows::serve_bundle(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebKitWindows*>(data);
  GObjectPtr<WebKitURISchemeRequest> owned(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  guarded(
      "page bundle request",
      [&] {
        auto asset =
            self->handlers_.assets ? self->handlers_.assets(route_path(request)) : std::nullopt;
        if (!asset) {
          finish_on_main(std::move(owned), {404, {}, "not found"});
          return;
        }
        SchemeReply reply{
            200, {{"Content-Type", std::string(asset->content_type)}}, std::string(asset->bytes)};
        // A prefix test, so "text/html; charset=utf-8" gets the policy too; other assets go out
        // without it.
        if (asset->content_type.starts_with("text/html")) {
          reply.headers.emplace_back("Content-Security-Policy",
                                     self->handlers_.content_security_policy);
        }
        finish_on_main(std::move(owned), std::move(reply));
      },
      [&owned](const char* text) {
        if (owned) finish_on_main(std::move(owned), {500, {}, text});
      });
}

// Collects the call's label, name and headers here, then leaves the body to the asynchronous
// reader. The shared pending request follows it through each step and answers whichever way it
// ends.
void WebKitWindows::serve_command(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebKitWindows*>(data);
  auto pending = std::make_shared<PendingRequest>(request);
  guarded(
      "command",
      [&] {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        // A missing command handler gets this same answer, with status 400.
        if (method == nullptr || g_strcmp0(method, "POST") != 0 || !self->handlers_.command) {
          pending->answer(json_error("commands are sent with POST"));
          return;
        }
        CommandCall call;
        // The label is looked up from the view that sent the request, not taken from anything in
        // the request itself.
        call.window_label = self->label_of(webkit_uri_scheme_request_get_web_view(request));
        std::string path = route_path(request);
        // Drops leading slashes: "/save" gives "save". For "" or "/" the search finds nothing, and
        // the min turns npos into the path's size, giving an empty name rather than an exception.
        call.name = path.substr(std::min(path.find_first_not_of('/'), path.size()));
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
          soup_message_headers_foreach(
              headers,
              [](const char* name, const char* value, gpointer map) {
                // Names are stored in lower case, so a handler must look them up that way. When a
                // name repeats, the last value stays.
                std::string key(name);
                std::ranges::transform(key, key.begin(),
                                       [](unsigned char c) { return std::tolower(c); });
                (*static_cast<std::map<std::string, std::string>*>(map))[key] = value;
              },
              &call.headers);
        }
        GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
        // Noted before the move below, which empties the pointer.
        const bool has_body = body != nullptr;
        auto reader = std::make_unique<BodyReader>(pending, std::move(body), std::move(call),
                                                   &self->handlers_.command);
        if (!has_body) {
          // Without a body there is nothing to wait for: the command runs at once with an empty
          // one.
          dispatch(*reader);
          return;
        }
        read_more(reader.release());
      },
      [&pending](const char* text) { pending->answer(json_error(text)); });
}

// The handler's reply goes out as it is, with no header added here; it may come later and from
// another thread. Failures are plain text, not the JSON that commands use.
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

}  // namespace pictavo
