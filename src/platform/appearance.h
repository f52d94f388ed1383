#pragma once
// The desktop's light or dark preference. The pages follow it through prefers-color-scheme;
// the core only starts the following and hears what is in effect.
#include <functional>
#include <string_view>

namespace pictavo {

enum class ColorScheme { Light, Dark };

inline std::string_view color_scheme_name(ColorScheme scheme) {
  return scheme == ColorScheme::Dark ? "dark" : "light";
}

class Appearance {
 public:
  virtual ~Appearance() = default;
  // From now on the web views take the desktop's preference, and take it again whenever it
  // changes. `changed` hears the scheme in effect and where it comes from (a few words),
  // at once and after every change, on the main thread.
  virtual void follow_desktop(
      std::function<void(ColorScheme, std::string_view source)> changed) = 0;
};

}  // namespace pictavo
