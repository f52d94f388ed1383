#pragma once
// The rules every window service keeps for its windows by label, whatever a window is to
// it: one window a label, the same error texts, and the loop ends with the last window.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/main_loop.h"

namespace pictavo {

std::string window_not_found(std::string_view label);
std::string window_exists(std::string_view label);

// Windows by label.
template <class W>
using WindowMap = std::map<std::string, W>;

template <class W>
std::expected<W*, std::string> find_window(WindowMap<W>& windows, const std::string& label) {
  auto found = windows.find(label);
  if (found == windows.end()) return std::unexpected(window_not_found(label));
  return &found->second;
}

template <class W>
std::expected<const W*, std::string> find_window(const WindowMap<W>& windows,
                                                 const std::string& label) {
  auto found = windows.find(label);
  if (found == windows.end()) return std::unexpected(window_not_found(label));
  return &found->second;
}

// Whether a window may be created under `label`.
template <class W>
std::expected<void, std::string> check_label_free(const WindowMap<W>& windows,
                                                  const std::string& label) {
  if (windows.contains(label)) return std::unexpected(window_exists(label));
  return {};
}

template <class W>
std::vector<std::string> labels_of(const WindowMap<W>& windows) {
  std::vector<std::string> labels;
  labels.reserve(windows.size());
  for (const auto& entry : windows) labels.push_back(entry.first);
  return labels;
}

// Forgets a window that is gone; the last one gone ends the loop.
template <class W>
void forget_window(WindowMap<W>& windows, typename WindowMap<W>::iterator gone, MainLoop& loop) {
  windows.erase(gone);
  if (windows.empty()) loop.request_exit(std::nullopt);
}

// A size a window may be resized to, logical pixels.
std::expected<void, std::string> check_window_size(std::string_view label, int width, int height);

// The window to resize, when it exists and the size is one it may take.
template <class W>
std::expected<W*, std::string> find_window_to_resize(WindowMap<W>& windows,
                                                     const std::string& label, int width,
                                                     int height) {
  auto window = find_window(windows, label);
  if (!window) return window;
  if (auto size = check_window_size(label, width, height); !size) {
    return std::unexpected(size.error());
  }
  return window;
}

}  // namespace pictavo
