#pragma once
// The overlay phase's windows: one per monitor, built hidden, placed exactly on the monitor,
// shown at once with the frozen frame painted by the window itself and handed to its page
// once the page has drawn it (or, where the window cannot paint it, shown then or after a
// timeout), destroyed when the session ends.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pictavo {

struct App;

inline constexpr std::string_view kOverlayPrefix = "overlay-";
// How long a page may take to draw its frame before its window is shown anyway.
inline constexpr std::chrono::milliseconds kOverlayReadyTimeout{1500};

// Has one overlay window per monitor built ahead, so that a capture's overlays appear
// without waiting for pages to load. Main thread.
void prepare_overlays(App& app);

// How long spares stay after the start and after each overlay phase. Captures come in runs,
// and a spare's web process holds more memory than the rest of an idle program; the first
// capture after a quiet spell loads its page afresh (its frame is on screen as soon).
inline constexpr std::chrono::seconds kSpareKeep{120};

// The page's dimmer over the frozen frame before a selection, black at 35% (`bg-black/35`),
// as the 8-bit alpha a web view blends: overlays show their frame dimmed so before their
// page has drawn.
inline constexpr std::uint8_t kOverlayDim = 89;

// One overlay window per label, placed on its frame's monitor and shown at once with its
// frame dimmed (kOverlayDim) as the window's own picture, the primary one focused, until its
// page has drawn; a window that cannot show that waits hidden for its page. A timer on the
// main loop shows those still hidden after kOverlayReadyTimeout. Main thread.
std::expected<void, std::string> create_overlays(App& app, const std::vector<std::string>& labels);

// Shows an overlay window, then focuses it when asked. Main thread.
std::expected<void, std::string> show_overlay(App& app, const std::string& label, bool focus);

// Destroys every overlay window at once; failures are only logged. Main thread.
void close_overlays(App& app);

}  // namespace pictavo
