/*
 * Stands in for global hotkeys where none can be had: registering reports success, and the handler
 * is dropped, so it is not called. A flag limits the log line to the first registration of each
 * object.
 */
#include "platform/linux/wayland_shortcuts.h"

#include "lib/logging.h"

namespace pictavo {
namespace {

class WaylandShortcuts final : public GlobalShortcuts {
 public:
  void unregister_all() override {}

  std::expected<void, std::string> register_shortcut(const Shortcut&) override {
    if (!told_) {
      told_ = true;
      logging::lib().info(
          "Wayland has no global hotkeys: bind pictavo --capture area|fullscreen|window in the "
          "desktop's keyboard settings");
    }
    return {};
  }

  void set_handler(std::function<void(const Shortcut&, bool)>) override {}

 private:
  bool told_ = false;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_wayland_shortcuts() {
  return std::make_unique<WaylandShortcuts>();
}

}  // namespace pictavo
