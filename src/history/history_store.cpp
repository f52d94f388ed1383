/*
 * Reads, checks, changes and rewrites a JSON array of image records on disk. A change goes through
 * update_history, which holds the lock from the read to the write, so that two changes cannot
 * overwrite each other's result; append_history builds its item first and then makes such a
 * change. Reading leads from the raw bytes through parse_history to a HistoryRead, which tells an
 * empty history from a damaged one. Lookups take the same reading path without the lock and
 * without looking at the damage.
 */
#include "history/history_store.h"

#include <fmt/format.h>
#include <unistd.h>

#include <ctime>
#include <limits>
#include <optional>

#include "lib/app.h"
#include "lib/durable_file.h"
#include "lib/system_calls.h"
#include "lib/text.h"
#include "lib/uuid.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono;

// A timestamp split into wall-clock parts, all worked out with the same rounded offset. `fraction`
// is the part beyond the whole second, from zero to just under one second.
struct LocalFields {
  year_month_day date;
  hh_mm_ss<seconds> time;
  nanoseconds fraction;
  minutes offset;
};

// RFC 3339 offsets have no seconds; the wall time follows the rounded offset so that the text
// still names the right instant.
LocalFields local_fields(const LocalTimestamp& at) {
  // An offset of 1172 s (19 min 32 s) becomes 20 min, and the wall time moves by the same 28 s.
  const auto offset = round<minutes>(at.utc_offset);
  const auto local = at.utc + offset;
  // Rounding down, not towards zero, keeps the time of day and the fraction from going negative
  // before 1970: -0.25 s becomes second -1 with 0.75 s left over.
  const auto whole = floor<seconds>(local);
  const auto day = floor<days>(whole);
  return {year_month_day(day), hh_mm_ss<seconds>(whole - day), local - whole, offset};
}

// The fewest of 3, 6 or 9 digits that keep every non-zero one; none for a whole second.
std::string fraction_text(nanoseconds fraction) {
  const auto ns = fraction.count();
  if (ns == 0) return {};
  // The coarsest unit is tried first, and the zero padding keeps each digit's place: 5,000,000 ns
  // gives ".005", 120,000 ns gives ".000120".
  if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
  if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
  return fmt::format(".{:09}", ns);
}

// A missing key, a negative or fractional number, another type or a value above 4,294,967,295
// gives nullopt, so the final cast cannot cut a number short.
std::optional<std::uint32_t> size_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  std::optional<std::uint64_t> number;
  // The parser stores a non-negative integer as unsigned. A number written as 800.0 is a float and
  // matches neither branch.
  if (found->is_number_unsigned()) {
    number = found->get<std::uint64_t>();
  } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// The type is checked before the read, because get would throw on a value that is not a string.
std::optional<std::string> text_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// All five members must be present with the right type. Other members are ignored, so they are
// gone after the next save.
std::optional<HistoryItem> item_from_json(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto id = text_member(object, "id");
  auto path = text_member(object, "path");
  auto width = size_member(object, "width");
  auto height = size_member(object, "height");
  auto created_at = text_member(object, "createdAt");
  if (!id || !path || !width || !height || !created_at) return std::nullopt;
  return HistoryItem{std::move(*id), std::move(*path), *width, *height, std::move(*created_at)};
}

// All or nothing: one bad element rejects the whole array, so that update_history keeps a copy of
// the file instead of silently saving it without that element.
std::optional<std::vector<HistoryItem>> parse_history(std::string_view bytes) {
  const Json parsed = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return std::nullopt;  // also what a parse failure gives
  std::vector<HistoryItem> items;
  items.reserve(parsed.size());
  for (const Json& element : parsed) {
    auto item = item_from_json(element);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

// `damaged` without `bytes` means that the file could not be read, which makes keep_damaged_copy
// link it instead of writing its contents out.
struct HistoryRead {
  std::vector<HistoryItem> items;
  bool damaged = false;              // something is there that a save would destroy
  std::optional<std::string> bytes;  // what a damaged file held, when it could be read
};

// These four characters are all the whitespace JSON knows. An empty text counts as blank too.
bool is_blank_json(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

HistoryRead read_history(const fs::path& file) {
  auto bytes = read_whole_file(file);
  // Only a missing file is an ordinary empty history; after any other read error there may still
  // be records on disk.
  if (!bytes) return {{}, bytes.error() != std::errc::no_such_file_or_directory, std::nullopt};
  if (auto items = parse_history(*bytes)) return {std::move(*items), false, std::nullopt};
  // Blank text fails to parse as well, but holds nothing worth a copy.
  if (is_blank_json(*bytes)) return {};
  return {{}, true, std::move(*bytes)};
}

// Never replaces an earlier copy: the name is taken exclusively, and a taken name moves on to
// "-2", "-3", … A file that could not be read is linked rather than copied, which needs no
// read access and keeps its contents once the history file is replaced by a rename.
std::expected<void, std::string> keep_damaged_copy(const fs::path& file,
                                                   const std::optional<std::string>& bytes) {
  // The name is exact to the second, as in "history.json.damaged-20250307T090502", so two copies
  // can ask for the same one.
  const LocalFields now = local_fields(local_now());
  const std::string stem =
      fmt::format("{}.damaged-{:04}{:02}{:02}T{:02}{:02}{:02}", file.filename().string(),
                  static_cast<int>(now.date.year()), static_cast<unsigned>(now.date.month()),
                  static_cast<unsigned>(now.date.day()), now.time.hours().count(),
                  now.time.minutes().count(), now.time.seconds().count());
  for (int n = 1;; ++n) {
    const fs::path copy = file.parent_path() / (n == 1 ? stem : fmt::format("{}-{}", stem, n));
    std::error_code error;
    if (bytes) {
      auto made = create_file_exclusively(copy, *bytes);
      if (made) return {};
      error = made.error();
    } else {
      if (system_calls().link(file.c_str(), copy.c_str()) == 0) return {};
      error = std::error_code(errno, std::generic_category());
    }
    // A taken name is the only error that the next number can cure. Any other would probably come
    // back each time, so it ends the loop.
    if (error != std::errc::file_exists) {
      return std::unexpected(
          fmt::format("keep a copy of the damaged {}: {}", file.string(), error.message()));
    }
  }
}

}  // namespace

// The offset belongs to this very instant, so it includes daylight saving time. localtime_r fills
// the caller's own struct, which lets several threads call this at once.
LocalTimestamp local_now() {
  const auto now = system_clock::now();
  const std::time_t seconds_since_epoch = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds_since_epoch, &local);
  return {time_point_cast<nanoseconds>(now), seconds(local.tm_gmtoff)};
}

std::string format_created_at(const LocalTimestamp& at) {
  const LocalFields local = local_fields(at);
  const auto offset = local.offset.count();
  // The sign is printed separately: -210 minutes gives "-03:30", while dividing the negative
  // number would put a minus on both parts.
  const auto magnitude = offset < 0 ? -offset : offset;
  return fmt::format(
      "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", static_cast<int>(local.date.year()),
      static_cast<unsigned>(local.date.month()), static_cast<unsigned>(local.date.day()),
      local.time.hours().count(), local.time.minutes().count(), local.time.seconds().count(),
      fraction_text(local.fraction), offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// The ordered type keeps the members as inserted; the plain Json type would sort them by name.
nlohmann::ordered_json history_item_to_json(const HistoryItem& item) {
  return nlohmann::ordered_json{{"id", item.id},
                                {"path", item.path},
                                {"width", item.width},
                                {"height", item.height},
                                {"createdAt", item.createdAt}};
}

std::expected<fs::path, std::string> history_file_path(const fs::path& data_folder) {
  // With an empty folder the joined path would be just the file name, in whatever the working
  // directory is.
  if (data_folder.empty()) {
    return std::unexpected(std::string("history: the application data folder is unknown"));
  }
  std::error_code error;
  fs::create_directories(data_folder, error);
  if (error) {
    return std::unexpected(
        fmt::format("create folder {}: {}", data_folder.string(), error.message()));
  }
  return data_folder / kHistoryFileName;
}

// The damage flag is dropped here, so a list from this function must not be saved back;
// update_history looks at the flag first.
std::vector<HistoryItem> load_history(const fs::path& file) {
  return std::move(read_history(file).items);
}

// Takes no lock itself: update_history calls it while holding one.
std::expected<void, std::string> save_history(const fs::path& file,
                                              const std::vector<HistoryItem>& items) {
  auto array = nlohmann::ordered_json::array();
  for (const HistoryItem& item : items) array.push_back(history_item_to_json(item));
  // Bytes that are not valid UTF-8 are written as U+FFFD; with the default handler dump would
  // throw.
  return replace_file(file, array.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::expected<std::vector<HistoryItem>, std::string> update_history(
    const fs::path& data_folder, HistoryLock& lock,
    const std::function<void(std::vector<HistoryItem>&)>& change) {
  auto guard = lock.lock();
  if (!guard) return std::unexpected(std::string("History lock poisoned"));
  auto file = history_file_path(data_folder);
  if (!file) return std::unexpected(file.error());
  HistoryRead read = read_history(*file);
  // The copy comes before the change and the save, since the save replaces the only original.
  if (read.damaged) {
    if (auto kept = keep_damaged_copy(*file, read.bytes); !kept) {
      return std::unexpected(kept.error());
    }
  }
  // Runs under the lock. Whatever `change` passes out through its captures counts only after a
  // successful return, as the save can still fail.
  change(read.items);
  if (auto saved = save_history(*file, read.items); !saved) return std::unexpected(saved.error());
  return std::move(read.items);
}

std::expected<HistoryItem, std::string> append_history(const fs::path& data_folder,
                                                       HistoryLock& lock, const fs::path& image,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const HistoryClock& clock) {
  HistoryItem item;
  try {
    item.id = uuid_text(random_uuid());
  } catch (const std::exception& failure) {
    return std::unexpected(fmt::format("generate a history id: {}", failure.what()));
  }
  // A path may hold any bytes, but JSON text is UTF-8.
  item.path = utf8_lossy(image.native());
  item.width = width;
  item.height = height;
  item.createdAt = format_created_at(clock());
  auto saved = update_history(data_folder, lock, [&item](std::vector<HistoryItem>& items) {
    // Insert, then trim: 500 records become 501 and the last, the oldest, goes. The size check
    // matters, because resize would pad a shorter list with empty items.
    items.insert(items.begin(), item);
    if (items.size() > kHistoryLimit) items.resize(kHistoryLimit);
  });
  if (!saved) return std::unexpected(saved.error());
  return item;
}

std::expected<HistoryItem, std::string> append_history(App& app, const fs::path& image,
                                                       std::uint32_t width, std::uint32_t height) {
  return append_history(app.folders.data, app.history, image, width, height);
}

std::expected<HistoryItem, std::string> find_history_item(const fs::path& data_folder,
                                                          std::string_view id) {
  auto file = history_file_path(data_folder);
  if (!file) return std::unexpected(file.error());
  // The loop owns this temporary list, so the match can be moved out. A damaged file gives an
  // empty list and ends in the error below.
  for (HistoryItem& item : load_history(*file)) {
    if (item.id == id) return std::move(item);
  }
  return std::unexpected(std::string("History item not found"));
}

std::expected<HistoryItem, std::string> find_history_item(App& app, std::string_view id) {
  return find_history_item(app.folders.data, id);
}

}  // namespace pictavo
