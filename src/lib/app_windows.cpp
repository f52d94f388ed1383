/*
 * Opens windows by label, reusing the one that already carries it, and lists existing labels by
 * prefix. A step that fails ends the work and hands its error to the caller.
 */
#include "lib/app_windows.h"

namespace pictavo {

std::expected<void, std::string> open_app_window(App& app, const std::string& label,
                                                 const std::string& title, int width, int height) {
  WindowService& windows = app.windows();
  // A window that exists keeps its title and size; those arguments count only on creation.
  if (windows.exists(label)) {
    if (auto shown = windows.show(label); !shown) return shown;
    return windows.focus(label);
  }
  WindowAttributes attributes;
  attributes.label = label;
  attributes.title = title;
  attributes.width = width;
  attributes.height = height;
  attributes.min_size = std::pair{480, 360};
  attributes.centered = true;
  if (auto created = windows.create(attributes); !created) return created;
  return windows.focus(label);
}

std::vector<std::string> labels_with_prefix(App& app, std::string_view prefix) {
  std::vector<std::string> found;
  for (auto& label : app.windows().labels()) {
    if (label.starts_with(prefix)) found.push_back(label);
  }
  return found;
}

}  // namespace pictavo
