#include "lib/image_scheme.h"

#include "history/history_store.h"
#include "lib/app.h"
#include "lib/durable_file.h"

namespace pictavo {
namespace {

std::string copy_pixels(const RgbaImage& image) {
  return {reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()};
}

// Copies under the lock; the response is built after it is released.
template <class Map, class Pixels>
std::expected<ImageBody, std::string> copy_stored(Locked<Map>& locked, const std::string& key,
                                                  const char* missing, Pixels pixels_of) {
  auto stored = locked.lock();
  if (!stored) return std::unexpected(std::string("lock"));
  auto found = (*stored)->find(key);
  if (found == (*stored)->end()) return std::unexpected(std::string(missing));
  return ImageBody{copy_pixels(pixels_of(found->second)), "application/octet-stream"};
}

// The recorded file as it is on disk; the type goes by the name alone, as recorded.
std::expected<ImageBody, std::string> history_image(App& app, std::string_view id) {
  auto item = find_history_item(app, id);
  if (!item) return std::unexpected(item.error());
  auto bytes = read_whole_file(item->path);
  if (!bytes) return std::unexpected(bytes.error().message());
  const bool jpeg = item->path.ends_with(".jpg") || item->path.ends_with(".jpeg");
  return ImageBody{std::move(*bytes), jpeg ? "image/jpeg" : "image/png"};
}

}  // namespace

std::expected<ImageBody, std::string> lookup_image_route(App& app, std::string_view path) {
  std::string_view route = path.substr(std::min(path.find_first_not_of('/'), path.size()));
  if (route.starts_with("frame/")) {
    return copy_stored(app.capture.frames, std::string(route.substr(6)), "no frame",
                       [](const Frame& frame) -> const RgbaImage& { return frame.pixels; });
  }
  if (route.starts_with("pin/")) {
    return copy_stored(app.capture.pins, std::string(route.substr(4)), "no pin",
                       [](const RgbaImage& image) -> const RgbaImage& { return image; });
  }
  if (route.starts_with("hist/")) return history_image(app, route.substr(5));
  return std::unexpected(std::string("not found"));
}

SchemeReply image_reply(std::expected<ImageBody, std::string> looked_up) {
  // The pages live on another origin: without this header a 404 reaches them as a network
  // failure instead of its status.
  if (!looked_up) return {404, {{"Access-Control-Allow-Origin", "*"}}, looked_up.error()};
  return {200,
          {{"Content-Type", looked_up->content_type},
           {"Access-Control-Allow-Origin", "*"},
           {"Cache-Control", "no-store"}},
          std::move(looked_up->bytes)};
}

void serve_image_request(App& app, std::string path, SchemeResponder respond) {
  app.tasks.run([&app, path = std::move(path), respond = std::move(respond)] {
    respond(image_reply(lookup_image_route(app, path)));
  });
}

}  // namespace pictavo
