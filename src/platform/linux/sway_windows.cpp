/*
 * Turns sway's JSON layout tree into one front-to-back list of window records. The parser picks
 * the outputs and workspaces worth reading, and a recursive walk sorts the views it finds into
 * three layers that all outputs share. The layers are joined only after the last output, since the
 * stacking order depends on the layer and not on where the tree holds a view. Titles, names and
 * sizes are read through helpers that answer an empty string or zero for a missing or mistyped
 * member, so one odd node does not fail the list.
 */
#include "platform/linux/sway_windows.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "lib/text.h"

namespace pictavo {
namespace {

using Json = nlohmann::json;

// The layout tree's views, by how they stack on their output.
struct Layers {
  // Takes a view with a nonzero `fullscreen_mode` even if it also floats.
  std::vector<WindowRecord> fullscreen;
  std::vector<WindowRecord> floating;  // bottom to top, as sway draws them
  std::vector<WindowRecord> tiled;
};

// `find` answers `end()` on a node that is no object, and a null member fails `is_string`, so both
// read as an empty string.
std::string text_member(const Json& node, const char* key) {
  auto found = node.find(key);
  return found != node.end() && found->is_string() ? found->get<std::string>() : std::string();
}

double number_member(const Json& node, const char* key) {
  auto found = node.find(key);
  return found != node.end() && found->is_number() ? found->get<double>() : 0.0;
}

// Plain containers carry neither key, which is how the walk tells a window from something to
// descend into.
bool is_view(const Json& node) { return node.contains("pid") || node.contains("shell"); }

std::string app_name_of(const Json& view) {
  if (std::string app_id = text_member(view, "app_id"); !app_id.empty()) return app_id;
  // X11 programs through XWayland carry their class instead.
  auto properties = view.find("window_properties");
  // Neither name is known: the record keeps an empty `app_name` and the view is still listed.
  if (properties == view.end() || !properties->is_object()) return {};
  if (std::string klass = text_member(*properties, "class"); !klass.empty()) return klass;
  return text_member(*properties, "instance");
}

// `rect` is the view without its title bar, which `deco_rect` measures: a window's visible
// frame includes it.
std::optional<WindowRecord> describe(const Json& view, double scale) {
  auto rect = view.find("rect");
  if (rect == view.end() || !rect->is_object()) return std::nullopt;
  double title_bar = 0;
  if (auto deco = view.find("deco_rect"); deco != view.end() && deco->is_object()) {
    title_bar = std::max(0.0, number_member(*deco, "height"));
  }
  const double x = number_member(*rect, "x");
  // The frame grows upwards by the title bar: with y 50, height 400, a bar of 20 and scale 1.5,
  // the record gets y 45 and height 630.
  const double y = number_member(*rect, "y") - title_bar;
  const double width = number_member(*rect, "width");
  const double height = number_member(*rect, "height") + title_bar;
  const long physical_width = std::lround(width * scale);
  const long physical_height = std::lround(height * scale);
  // Tested while still signed: a negative size cast to unsigned would turn into a huge one.
  if (physical_width <= 0 || physical_height <= 0) return std::nullopt;
  WindowRecord record;
  record.title = text_member(view, "name");
  record.app_name = app_name_of(view);
  record.x = static_cast<std::int32_t>(std::lround(x * scale));
  record.y = static_cast<std::int32_t>(std::lround(y * scale));
  record.width = static_cast<std::uint32_t>(physical_width);
  record.height = static_cast<std::uint32_t>(physical_height);
  return record;
}

// Walks depth first and stops at a view. `floating` is inherited, so a tiled-looking child of a
// floating container still lands in the floating layer.
void collect(const Json& node, bool floating, double scale, long own_pid, Layers& layers) {
  if (!node.is_object()) return;
  if (is_view(node)) {
    // sway marks a view invisible on a hidden workspace, behind a tab or a full-screen view.
    if (!node.value("visible", true)) return;
    if (auto pid = node.find("pid");
        pid != node.end() && pid->is_number_integer() && pid->get<long>() == own_pid) {
      return;
    }
    auto record = describe(node, scale);
    if (!record) return;
    const bool fullscreen = number_member(node, "fullscreen_mode") != 0;
    (fullscreen ? layers.fullscreen
     : floating ? layers.floating
                : layers.tiled)
        .push_back(std::move(*record));
    return;
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    auto list = node.find(children);
    if (list == node.end() || !list->is_array()) continue;
    const bool float_children = floating || std::string_view(children) == "floating_nodes";
    for (const auto& child : *list) collect(child, float_children, scale, own_pid, layers);
  }
}

}  // namespace

// A variable that is set but empty counts as no sway.
bool sway_tree_available() {
  const char* socket = std::getenv("SWAYSOCK");
  return socket != nullptr && *socket != '\0';
}

std::expected<std::vector<WindowRecord>, std::string> parse_sway_tree(std::string_view json,
                                                                      long own_pid) {
  // sway passes titles on as the programs set them: bytes that are not UTF-8 would make the
  // whole answer unreadable.
  const Json root = Json::parse(utf8_lossy(json), nullptr, false);
  // `root` is const, and `operator[]` on a const object needs the key to exist: `contains` has to
  // come first.
  if (root.is_discarded() || !root.is_object() || !root.contains("nodes") ||
      !root["nodes"].is_array()) {
    return std::unexpected(std::string("swaymsg answered no layout tree"));
  }
  Layers layers;
  for (const auto& output : root["nodes"]) {
    if (!output.is_object() || text_member(output, "type") != "output") continue;
    // The scratchpad lives on an output of its own that is never shown.
    if (text_member(output, "name").starts_with("__")) continue;
    double scale = number_member(output, "scale");
    // A missing scale reads as 0, which would shrink each view to nothing and drop it.
    if (!(scale > 0)) scale = 1;
    const std::string current = text_member(output, "current_workspace");
    auto workspaces = output.find("nodes");
    if (workspaces == output.end() || !workspaces->is_array()) continue;
    for (const auto& workspace : *workspaces) {
      if (!workspace.is_object()) continue;
      // Without a current workspace named, all are walked and the views' own `visible` member
      // decides.
      if (!current.empty() && text_member(workspace, "name") != current) continue;
      collect(workspace, false, scale, own_pid, layers);
    }
  }
  // Reversed to put the topmost first: floating A then B, full-screen F and tiled T come out as B,
  // A, F, T.
  std::vector<WindowRecord> windows(std::make_move_iterator(layers.floating.rbegin()),
                                    std::make_move_iterator(layers.floating.rend()));
  windows.insert(windows.end(), std::make_move_iterator(layers.fullscreen.begin()),
                 std::make_move_iterator(layers.fullscreen.end()));
  windows.insert(windows.end(), std::make_move_iterator(layers.tiled.begin()),
                 std::make_move_iterator(layers.tiled.end()));
  return windows;
}

}  // namespace pictavo
