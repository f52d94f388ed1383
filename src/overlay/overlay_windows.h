#pragma once
// The overlay phase's windows: one per monitor, built hidden, placed exactly on the monitor,
// shown once its page has drawn the frozen frame (or after a timeout), destroyed when the
// session ends.
#include <chrono>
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

// One hidden overlay window per label, placed on its frame's monitor, and a timer on the
// main loop that shows those still hidden after kOverlayReadyTimeout. Main thread.
std::expected<void, std::string> create_overlays(App& app, const std::vector<std::string>& labels);

// Shows an overlay window, then focuses it when asked. Main thread.
std::expected<void, std::string> show_overlay(App& app, const std::string& label, bool focus);

// Destroys every overlay window at once; failures are only logged. Main thread.
void close_overlays(App& app);

}  // namespace pictavo
