#pragma once
// What the History window does with the recorded items: list, delete, open, copy and show them
// in the file manager, and open the save folder (also the tray's folder item). Items are found
// by their recorded id, never by a path the page sends.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_store.h"

namespace pictavo {

struct App;

// Newest first, without the items whose file is gone; the file is rewritten with what is left,
// also when nothing went (the first listing creates it).
std::expected<std::vector<HistoryItem>, std::string> list_history(App& app);

// Drops the record, then deletes its file when there is one. An unknown id is no error.
std::expected<void, std::string> delete_history_item(App& app, std::string_view id);

// Opens the item's file with the default application. Main thread.
std::expected<void, std::string> open_history_item(App& app, std::string_view id);

// Shows the item's file selected in the file manager. Main thread.
std::expected<void, std::string> reveal_in_folder(App& app, std::string_view id);

// Decodes the item's file as its extension says and puts it on the clipboard. Worker thread.
std::expected<void, std::string> copy_history_item(App& app, std::string_view id);

// Creates the save folder with its parents when missing and opens it in the file manager,
// without waiting for it. Main thread.
std::expected<void, std::string> open_save_folder(App& app);

}  // namespace pictavo
