/*
 * Shows a short message in a window of its own. show_toast may be called from any thread and hands
 * over to the main thread, where the window is created with the text percent-encoded in its page
 * URL's fragment. Failures are logged and not returned, so a caller's work does not depend on its
 * toast.
 */
#include "overlay/toast.h"

#include <fmt/format.h>

#include "lib/app.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "lib/uuid.h"

namespace pictavo {
namespace {

constexpr int kToastWidth = 340;
constexpr int kToastHeight = 52;

WindowAttributes toast_attributes(App& app, const std::string& text) {
  WindowAttributes attributes;
  attributes.label = "toast-" + uuid_hex(random_uuid());
  // The page decodes the fragment as UTF-8: a path under a Latin-1 HOME would not decode.
  attributes.page = "index.html#" + percent_encode(utf8_lossy(text));
  attributes.title = "Pictavo";
  attributes.width = kToastWidth;
  attributes.height = kToastHeight;
  attributes.resizable = false;
  attributes.decorations = false;
  attributes.transparent = true;
  attributes.always_on_top = true;
  // The toast must not take the keyboard from the window the user is working in.
  attributes.focus = false;
  attributes.taskbar = false;
  attributes.shadow = false;
  attributes.visible = true;
  if (auto primary = app.windows().primary_monitor()) {
    const double scale = primary->scale_factor;
    // Physical pixels are divided by the scale to get logical ones. A 2880 pixel wide monitor at
    // the origin with scale 1.5 is 1920 wide, so x is (1920 - 340) / 2 = 790 and y is 48.
    attributes.position =
        Point{primary->rect.x / scale + (primary->rect.width / scale - kToastWidth) / 2,
              primary->rect.y / scale + 48};
  }
  return attributes;
}

void create_toast(App& app, const std::string& text) {
  logging::overlay().info("toast: {}", text);
  if (auto created = app.windows().create(toast_attributes(app, text)); !created) {
    logging::overlay().warn("toast failed: {}", created.error());
  }
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string encoded;
  for (char c : text) {
    // ASCII ranges, not isalnum: GTK sets the user's locale.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      encoded += c;
    } else {
      // char may be signed: without the cast, byte 0xC3 would be formatted as the negative number
      // -3D.
      encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return encoded;
}

void show_toast(App& app, const std::string& text) {
  try {
    on_main_thread(app, [&app, &text] { create_toast(app, text); });
  } catch (const std::exception& failure) {  // the loop is gone: nothing left to show on
    logging::overlay().warn("toast failed: {}", failure.what());
  }
}

}  // namespace pictavo
