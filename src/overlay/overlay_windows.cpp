#include "overlay/overlay_windows.h"

#include <fmt/format.h>

#include <optional>

#include "lib/app.h"
#include "lib/app_windows.h"
#include "lib/logging.h"

namespace pictavo {
namespace {

struct Placement {
  std::string label;
  PhysicalRect rect;
  bool primary = false;
};

std::string describe_position(const std::optional<PhysicalRect>& rect) {
  return rect ? fmt::format("({}, {})", rect->x, rect->y) : std::string("unavailable");
}

std::string describe_size(const std::optional<PhysicalRect>& rect) {
  return rect ? fmt::format("{}x{}", rect->width, rect->height) : std::string("unavailable");
}

// Used for real overlays and for spares alike, so a change here reaches both. Windows start hidden
// and appear only through show_overlay.
WindowAttributes overlay_attributes(const std::string& label) {
  WindowAttributes attributes;
  attributes.label = label;
  attributes.title = "Pictavo";
  attributes.resizable = false;
  attributes.visible = false;
  attributes.decorations = false;
  attributes.always_on_top = true;
  attributes.all_workspaces = true;
  attributes.taskbar = false;
  attributes.shadow = false;
  attributes.overlay = true;
  return attributes;
}

// Each frozen frame goes up at once as its window's own picture, dimmed as the page first
// dims it; the page takes the window over once it has drawn (show_overlay). The frames are
// only read while they are painted, and the windows shown after the lock is let go.
std::vector<const Placement*> prepare_backdrops(App& app,
                                                const std::vector<Placement>& placements) {
  std::vector<const Placement*> prepared;
  auto frames = app.capture.frames.lock();
  if (!frames) return prepared;
  for (const Placement& placement : placements) {
    auto found = (*frames)->find(placement.label);
    if (found == (*frames)->end()) continue;
    auto painted =
        app.windows().prepare_backdrop(placement.label, found->second.pixels, kOverlayDim);
    if (!painted) {
      logging::overlay().info("overlay {} waits for its page: {}", placement.label,
                              painted.error());
      continue;
    }
    prepared.push_back(&placement);
  }
  return prepared;
}

// The primary overlay takes the keyboard now, so that a key meant for it reaches no other
// program meanwhile.
void show_backdrop(App& app, const Placement& placement) {
  WindowService& windows = app.windows();
  if (auto shown = windows.show_backdrop(placement.label); !shown) {
    logging::overlay().info("overlay {} waits for its page: {}", placement.label, shown.error());
    return;
  }
  logging::overlay().info("overlay backdrop shown: {}", placement.label);
  if (!placement.primary) return;
  if (auto focused = windows.focus(placement.label); !focused) {
    logging::overlay().warn("overlay {}: {}", placement.label, focused.error());
  }
}

std::expected<void, std::string> build_overlay(App& app, const Placement& placement) {
  WindowService& windows = app.windows();
  WindowAttributes attributes = overlay_attributes(placement.label);
  attributes.physical_rect = placement.rect;  // born at its monitor's size
  if (auto created = windows.create(attributes); !created) {
    return created;
  }
  if (auto placed = windows.set_physical_rect(placement.label, placement.rect); !placed) {
    return placed;
  }
  // The level is tested first so that the window's rectangle is not queried for a line that would
  // be dropped.
  if (logging::overlay().should_log(spdlog::level::info)) {
    auto outer = windows.outer_rect(placement.label);
    const PhysicalRect& rect = placement.rect;
    logging::overlay().info("overlay {}: monitor=({},{} {}x{}) window={} {}", placement.label,
                            rect.x, rect.y, rect.width, rect.height, describe_position(outer),
                            describe_size(outer));
  }
  return {};
}

// Looks once, after the timeout, at whatever overlays exist then (also a newer session's):
// only hidden ones are touched, so a window its page already showed is never shown twice.
void show_unready_overlays(App& app) {
  for (auto& label : labels_with_prefix(app, kOverlayPrefix)) {
    auto visible = app.windows().is_visible(label);
    // A window whose state cannot be read is skipped like a visible one; the error test must come
    // first, as there is no value to read then.
    if (!visible || *visible) continue;
    logging::overlay().warn("{} not ready after 1.5s, showing anyway", label);
    (void)show_overlay(app, label, true);
  }
}

// Lets the spares go once kSpareKeep has passed with no overlay phase: a phase under way
// when it is due keeps them for another while, and its end (close_overlays) counts again.
void keep_spares_for_a_while(App& app) {
  const std::uint64_t keep = ++app.capture.spare_keeps;
  app.loop().post_after(kSpareKeep, [&app, keep] {
    if (app.capture.spare_keeps != keep) return;  // used since
    if (!labels_with_prefix(app, kOverlayPrefix).empty()) {
      keep_spares_for_a_while(app);
      return;
    }
    logging::overlay().info("spare overlays let go after {} s unused", kSpareKeep.count());
    app.windows().keep_spares(overlay_attributes(std::string(kSpareLabel)), {});
  });
}

void keep_spares(App& app, std::vector<PhysicalRect> monitors) {
  app.windows().keep_spares(overlay_attributes(std::string(kSpareLabel)), std::move(monitors));
  keep_spares_for_a_while(app);
}

}  // namespace

void prepare_overlays(App& app) {
  auto monitors = app.platform.screen->list_monitors();
  if (!monitors) return;  // the first capture builds its windows, and spares after it
  std::vector<PhysicalRect> rects;
  for (const MonitorInfo& monitor : *monitors) {
    rects.push_back(
        {monitor.x, monitor.y, static_cast<int>(monitor.width), static_cast<int>(monitor.height)});
  }
  keep_spares(app, std::move(rects));
}

std::expected<void, std::string> create_overlays(App& app, const std::vector<std::string>& labels) {
  auto started = std::chrono::steady_clock::now();
  std::vector<Placement> placements;
  {
    auto frames = app.capture.frames.lock();
    if (!frames) return std::unexpected(std::string("Frame lock poisoned"));
    for (const std::string& label : labels) {
      auto found = (*frames)->find(label);
      if (found == (*frames)->end()) continue;
      const Frame& frame = found->second;
      placements.push_back(
          {label,
           {frame.x, frame.y, static_cast<int>(frame.width), static_cast<int>(frame.height)},
           frame.is_primary});
    }
  }
  for (const Placement& placement : placements) {
    if (auto built = build_overlay(app, placement); !built) return built;
  }
  for (const Placement* placement : prepare_backdrops(app, placements)) {
    show_backdrop(app, *placement);
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  logging::overlay().info("overlay_ms={}", elapsed.count());
  // Monitors come and go: the next capture finds spares for the monitors this one had.
  std::vector<PhysicalRect> monitors;
  for (const Placement& placement : placements) monitors.push_back(placement.rect);
  app.loop().post(
      [&app, monitors = std::move(monitors)]() mutable { keep_spares(app, std::move(monitors)); });
  app.loop().post_after(kOverlayReadyTimeout, [&app] { show_unready_overlays(app); });
  return {};
}

std::expected<void, std::string> show_overlay(App& app, const std::string& label, bool focus) {
  WindowService& windows = app.windows();
  // A window that could not be shown is neither logged as shown nor focused.
  if (auto shown = windows.show(label); !shown) return shown;
  if (logging::overlay().should_log(spdlog::level::info)) {
    auto outer = windows.outer_rect(label);
    logging::overlay().info("overlay shown: {} {} {}", label, describe_position(outer),
                            describe_size(outer));
  }
  // The focus result becomes the return value, so an error here can come from a window that is
  // already visible.
  if (focus) return windows.focus(label);
  return {};
}

void close_overlays(App& app) {
  auto labels = labels_with_prefix(app, kOverlayPrefix);
  for (auto& label : labels) {
    if (auto closed = app.windows().destroy(label); !closed) {
      logging::overlay().warn("could not close {}: {}", label, closed.error());
    }
  }
  if (!labels.empty()) keep_spares_for_a_while(app);  // from the phase's end
}

}  // namespace pictavo
