#pragma once
// The capture history: "history.json" in the data folder, a JSON array of items, newest first,
// at most kHistoryLimit of them. Nothing is cached; every operation reads the file, and every
// change rewrites it whole under the history lock.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shared_state.h"

namespace pictavo {

struct App;

inline constexpr std::size_t kHistoryLimit = 500;
inline constexpr const char* kHistoryFileName = "history.json";

struct HistoryItem {
  std::string id;    // version-4 UUID, 8-4-4-4-12 lower case
  std::string path;  // the image file as written
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string createdAt;  // RFC 3339 local time, numeric offset

  bool operator==(const HistoryItem&) const = default;
};

// An instant and the local zone's offset from UTC at that instant.
struct LocalTimestamp {
  std::chrono::sys_time<std::chrono::nanoseconds> utc;
  std::chrono::seconds utc_offset{0};
};
using HistoryClock = std::function<LocalTimestamp()>;

// The system clock in the system's time zone.
LocalTimestamp local_now();

// "2025-03-07T09:05:02.123456700+01:00": 3, 6 or 9 fraction digits, the fewest that keep every
// non-zero one, none for a whole second; the offset always as ±HH:MM, "+00:00" for UTC.
std::string format_created_at(const LocalTimestamp& at);

// The member order of the file.
nlohmann::ordered_json history_item_to_json(const HistoryItem& item);

// The file's path; creates the data folder with its parents.
std::expected<std::filesystem::path, std::string> history_file_path(
    const std::filesystem::path& data_folder);

// Never fails: a missing, unreadable or damaged file reads as an empty history.
std::vector<HistoryItem> load_history(const std::filesystem::path& file);

// Two-space pretty print, no final newline, "[]" when empty; the old file is replaced only by a
// complete new one.
std::expected<void, std::string> save_history(const std::filesystem::path& file,
                                              const std::vector<HistoryItem>& items);

// Load, `change`, save, all under `lock` ("History lock poisoned" once a holder failed).
// A file that does not read as a history is kept as "history.json.damaged-<local time>"
// before it is replaced; when that copy cannot be made the change fails and the file stays.
// Answers the list as saved.
std::expected<std::vector<HistoryItem>, std::string> update_history(
    const std::filesystem::path& data_folder, HistoryLock& lock,
    const std::function<void(std::vector<HistoryItem>&)>& change);

// Records an image file just written: a new item at the front, the oldest record past the
// limit dropped (its file stays on disk). Any thread.
std::expected<HistoryItem, std::string> append_history(const std::filesystem::path& data_folder,
                                                       HistoryLock& lock,
                                                       const std::filesystem::path& image,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const HistoryClock& clock = local_now);
std::expected<HistoryItem, std::string> append_history(App& app, const std::filesystem::path& image,
                                                       std::uint32_t width, std::uint32_t height);

// The first item with exactly this id, or "History item not found". Takes no lock: the file
// is only ever replaced whole, so a reader never sees half of one.
std::expected<HistoryItem, std::string> find_history_item(const std::filesystem::path& data_folder,
                                                          std::string_view id);
std::expected<HistoryItem, std::string> find_history_item(App& app, std::string_view id);

}  // namespace pictavo
