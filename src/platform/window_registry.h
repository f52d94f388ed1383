#pragma once
// What every window service keeps for its windows by label, whatever a window is to it: the
// same error texts, and the loop ends with the last window. WindowService applies the texts.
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

}  // namespace pictavo
