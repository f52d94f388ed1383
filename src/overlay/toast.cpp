#include "overlay/toast.h"

#include "lib/logging.h"

namespace pictavo {

void show_toast(App&, const std::string& text) {
  // The toast window arrives with the toast page; until then the text is only logged.
  logging::overlay().info("toast: {}", text);
}

}  // namespace pictavo
