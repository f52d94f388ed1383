#pragma once
// A desktop whose preference the test sets.
#include <functional>
#include <string_view>

#include "platform/appearance.h"

namespace pictavo {

class FakeAppearance final : public Appearance {
 public:
  void follow_desktop(std::function<void(ColorScheme, std::string_view)> changed) override {
    changed_ = std::move(changed);
    following = true;
    if (changed_) changed_(scheme, "test desktop");
  }
  // What a change of the desktop's preference delivers.
  void set(ColorScheme next) {
    scheme = next;
    if (changed_) changed_(scheme, "test desktop");
  }

  ColorScheme scheme = ColorScheme::Light;
  bool following = false;

 private:
  std::function<void(ColorScheme, std::string_view)> changed_;
};

}  // namespace pictavo
