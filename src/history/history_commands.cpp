#include "history/history_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "lib/app.h"
#include "lib/save_actions.h"
#include "output/image_decode.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;

enum class FileState { Listed, Gone, FolderAbsent };

// Only a file missing from a folder that is there counts as gone. A file that merely cannot be
// checked right now (no permission, a stale mount) stays listed, and one whose whole folder is
// missing (a drive that is not plugged in) stays on record, unlisted, until the folder is back.
FileState file_state(const std::string& path) {
  std::error_code error;
  if (fs::status(path, error).type() != fs::file_type::not_found) return FileState::Listed;
  const fs::path folder = fs::path(path).parent_path();
  return fs::is_directory(folder, error) ? FileState::Gone : FileState::FolderAbsent;
}

}  // namespace

// Runs on a worker: a slow or absent drive must not hold up the windows.
std::expected<std::vector<HistoryItem>, std::string> list_history(App& app) {
  std::vector<HistoryItem> listed;
  auto saved =
      update_history(app.folders.data, app.history, [&listed](std::vector<HistoryItem>& items) {
        std::erase_if(items, [&listed](const HistoryItem& item) {
          FileState state = file_state(item.path);
          if (state == FileState::Listed) listed.push_back(item);
          return state == FileState::Gone;
        });
      });
  if (!saved) return std::unexpected(saved.error());
  return listed;
}

std::expected<void, std::string> delete_history_item(App& app, std::string_view id) {
  std::optional<HistoryItem> removed;
  auto saved = update_history(app.folders.data, app.history,
                              [id, &removed](std::vector<HistoryItem>& items) {
                                auto found = std::ranges::find(items, id, &HistoryItem::id);
                                if (found == items.end()) return;
                                removed = std::move(*found);
                                items.erase(found);
                              });
  if (!saved) return std::unexpected(saved.error());
  // The lock is released by now: the image file is none of its business.
  if (removed) {
    std::error_code error;
    fs::remove(removed->path, error);  // nothing there is no error
    if (error) return std::unexpected(error.message());
  }
  return {};
}

std::expected<void, std::string> open_history_item(App& app, std::string_view id) {
  auto item = find_history_item(app, id);
  if (!item) return std::unexpected(item.error());
  return app.platform.desktop->open(item->path);
}

std::expected<void, std::string> reveal_in_folder(App& app, std::string_view id) {
  auto item = find_history_item(app, id);
  if (!item) return std::unexpected(item.error());
  return app.platform.desktop->reveal(item->path);
}

std::expected<void, std::string> copy_history_item(App& app, std::string_view id) {
  auto item = find_history_item(app, id);
  if (!item) return std::unexpected(item.error());
  auto image = decode_image_file(item->path);
  if (!image) return std::unexpected(image.error());
  return copy_image_to_clipboard(app, *image);
}

std::expected<void, std::string> open_save_folder(App& app) {
  const std::string folder = current_settings(app).saveFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("create folder {}: {}", folder, error.message()));
  return app.platform.desktop->open(folder);
}

}  // namespace pictavo
