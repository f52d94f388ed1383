#pragma once
// The settings record on the wire and on disk: its JSON form, the corrections every stored or
// submitted record passes through, the store file "settings.json", and the change the
// Settings page asks for.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/settings.h"

namespace pictavo {

struct App;

inline constexpr const char* kSettingsStoreName = "settings.json";

// The thirteen members in their written order.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// Missing members take their defaults and unknown ones are ignored; a member of the wrong
// JSON type, or a number its integer type cannot hold, fails the whole object. The error
// names the member.
std::expected<Settings, std::string> settings_from_json(const nlohmann::json& object);

// Texts outside their allowed sets and blank folders or patterns become defaults; the JPEG
// quality and the stroke are clamped to their ranges.
Settings sanitize_settings(Settings settings);

// The stored record, sanitised; the defaults when the store is missing, unreadable, not JSON,
// or holds no decodable record. Never writes.
Settings load_settings(const std::filesystem::path& data_folder);

// Replaces the store with {"settings": …}, creating the folder when missing. A crash leaves
// the previous store or the new one.
std::expected<void, std::string> save_settings(const std::filesystem::path& data_folder,
                                               const Settings& settings);

// The Settings page's change: hotkeys first (on failure the ones in effect come back and
// nothing else changes), then the login start when its flag changed, then the store, then the
// record in memory. Answers the record as stored. Main thread.
std::expected<Settings, std::string> change_settings(App& app, const Settings& submitted);

}  // namespace pictavo
