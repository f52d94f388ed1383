#pragma once
// The "qvx" scheme: raw frame and pin pixels and the history's image files.
#include <expected>
#include <string>
#include <string_view>

#include "platform/window_service.h"

namespace pictavo {

struct App;

struct ImageBody {
  std::string bytes;
  std::string content_type;
};

// Matches the route (leading slashes dropped, the rest taken as is) and copies its bytes.
std::expected<ImageBody, std::string> lookup_image_route(App& app, std::string_view path);

SchemeReply image_reply(std::expected<ImageBody, std::string> looked_up);

// Serves one request on a thread of its own and answers through `respond`.
void serve_image_request(App& app, std::string path, SchemeResponder respond);

}  // namespace pictavo
