/*
 * Converts the settings record to and from JSON, corrects it, and carries it between the store
 * file, memory and the system. One member list drives both directions, with the decode overload
 * chosen by each member's type. A record read from the store passes two gates: settings_from_json
 * refuses wrong types and oversized numbers, then sanitize_settings repairs values of the right
 * type that fall outside their sets or ranges. A change from the Settings page is sanitised first,
 * then applied to the hotkeys and the login start, and only then written and published in
 * app.settings.
 */
#include "lib/settings_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "lib/app.h"
#include "lib/durable_file.h"
#include "lib/hotkeys.h"
#include "lib/logging.h"
#include "lib/text.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// One list of the members in their written order serves both directions.
template <class Record, class Fn>
void for_each_member(Record& settings, Fn&& fn) {
  // The names are the keys in the store, so a renamed one is no longer found there and its member
  // silently returns to the default.
  fn("hotkeyArea", settings.hotkeyArea);
  fn("hotkeyFullscreen", settings.hotkeyFullscreen);
  fn("hotkeyWindow", settings.hotkeyWindow);
  fn("saveFolder", settings.saveFolder);
  fn("fileNamePattern", settings.fileNamePattern);
  fn("format", settings.format);
  fn("jpgQuality", settings.jpgQuality);
  fn("afterCaptureDefault", settings.afterCaptureDefault);
  fn("autoSaveCopies", settings.autoSaveCopies);
  fn("launchAtLogin", settings.launchAtLogin);
  fn("showSizeLabel", settings.showSizeLabel);
  fn("defaultColor", settings.defaultColor);
  fn("defaultStroke", settings.defaultStroke);
}

// Each answers what the value should have been, or nothing once it is stored in `out`.
std::optional<std::string> decode(const Json& value, std::string& out) {
  if (!value.is_string()) return "a string";
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> decode(const Json& value, bool& out) {
  if (!value.is_boolean()) return "a boolean";
  out = value.get<bool>();
  return std::nullopt;
}

// Only JSON integers count: 90.0 is as foreign to an integer member as "90".
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A Json built from a signed int keeps 5 as signed, so this second test accepts it; -1 falls
  // through to nothing.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

template <class Unsigned>
requires(std::is_unsigned_v<Unsigned> &&
         !std::is_same_v<Unsigned, bool>) std::optional<std::string> decode(const Json& value,
                                                                            Unsigned& out) {
  constexpr std::uint64_t kMax = std::numeric_limits<Unsigned>::max();
  auto number = non_negative_integer(value);
  // The range is checked before the narrowing cast: 300 for jpgQuality is refused with "an integer
  // from 0 to 255", where the cast alone would store 44.
  if (!number || *number > kMax) return fmt::format("an integer from 0 to {}", kMax);
  out = static_cast<Unsigned>(*number);
  return std::nullopt;
}

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

template <std::size_t N>
bool is_one_of(const std::string& text, const std::array<std::string_view, N>& allowed) {
  return std::ranges::find(allowed, text) != allowed.end();
}

}  // namespace

nlohmann::ordered_json settings_to_json(const Settings& settings) {
  auto object = nlohmann::ordered_json::object();
  // ordered_json keeps the order of insertion; a plain json object would sort its keys by name.
  for_each_member(settings,
                  [&object](const char* name, const auto& value) { object[name] = value; });
  return object;
}

std::expected<Settings, std::string> settings_from_json(const Json& object) {
  if (!object.is_object()) return std::unexpected(std::string("not a JSON object"));
  Settings settings = default_settings();
  std::optional<std::string> error;
  for_each_member(settings, [&](const char* name, auto& member) {
    // for_each_member cannot stop early, so after the first failure the rest is skipped and the
    // error keeps naming the first bad member.
    if (error) return;
    auto found = object.find(name);
    if (found == object.end()) return;
    // A member set to null is present and so fails decoding; only an absent one keeps its default.
    if (auto wanted = decode(*found, member)) {
      error = fmt::format("member {} is not {}", name, *wanted);
    }
  });
  if (error) return std::unexpected(*error);
  return settings;
}

Settings sanitize_settings(Settings settings) {
  // The match is exact, so "PNG" and "jpeg" also become "png".
  if (!is_one_of(settings.format, std::array<std::string_view, 2>{"png", "jpg"})) {
    settings.format = "png";
  }
  // decode admits 0 to 255 here, so 0 rises to 10 and 255 drops to 100.
  settings.jpgQuality = std::clamp<std::uint8_t>(settings.jpgQuality, 10, 100);
  if (!is_one_of(settings.afterCaptureDefault,
                 std::array<std::string_view, 3>{"none", "copy", "save"})) {
    settings.afterCaptureDefault = "copy";
  }
  // Stays empty when default_save_folder finds no home variable.
  if (is_blank(settings.saveFolder)) settings.saveFolder = default_save_folder();
  if (is_blank(settings.fileNamePattern)) settings.fileNamePattern = kDefaultFileNamePattern;
  settings.defaultStroke = std::clamp<std::uint32_t>(settings.defaultStroke, 1, 32);
  return settings;
}

Settings load_settings(const fs::path& data_folder) {
  if (data_folder.empty()) return default_settings();
  auto bytes = read_whole_file(data_folder / kSettingsStoreName);
  if (!bytes) return default_settings();
  const Json store = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!store.is_object()) return default_settings();  // also what a parse failure gives
  auto member = store.find("settings");
  if (member == store.end()) return default_settings();
  auto decoded = settings_from_json(*member);
  return decoded ? sanitize_settings(std::move(*decoded)) : default_settings();
}

std::expected<void, std::string> save_settings(const fs::path& data_folder,
                                               const Settings& settings) {
  if (data_folder.empty()) {
    return std::unexpected(std::string("save settings: the data folder is unknown"));
  }
  std::error_code error;
  // A folder that already exists is no error here.
  fs::create_directories(data_folder, error);
  if (error) {
    return std::unexpected(
        fmt::format("create folder {}: {}", data_folder.string(), error.message()));
  }
  auto store = nlohmann::ordered_json::object();
  store["settings"] = settings_to_json(settings);
  // A HOME that is not UTF-8 reaches saveFolder through the defaults; its stray bytes are
  // written as U+FFFD rather than failing the save.
  return replace_file(data_folder / kSettingsStoreName,
                      store.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::expected<Settings, std::string> change_settings(App& app, const Settings& submitted) {
  const Settings next = sanitize_settings(submitted);
  const Settings old = current_settings(app);
  if (auto registered = change_hotkeys(app, old, next); !registered) {
    return std::unexpected(registered.error());
  }
  // A failed switch is only logged, and the change goes on to the store.
  if (next.launchAtLogin != old.launchAtLogin) {
    if (auto switched = app.platform.desktop->set_launch_at_login(next.launchAtLogin); !switched) {
      logging::lib().warn("autostart change failed: {}", switched.error());
    }
  }
  if (auto saved = save_settings(app.folders.data, next); !saved) {
    return std::unexpected(saved.error());
  }
  // Memory follows the store, so a failed save leaves the old record in app.settings.
  if (auto state = app.settings.lock()) **state = next;
  return next;
}

}  // namespace pictavo
