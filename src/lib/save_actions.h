#pragma once
// What a finished capture does with its image: the clipboard, the save folder, the save
// dialog, the history and the confirming toast. Worker threads.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/rgba_image.h"
#include "lib/settings.h"

namespace pictavo {

struct App;

// A capture that failed where no page is left to show the error (the overlays are gone): the
// Error line "capture failed: {}" and the toast "Capture failed: {}".
void report_capture_failure(App& app, const std::string& error);

// Fails with "Clipboard error: {}". `on_clipboard` runs once the clipboard offers the image,
// before its PNG is encoded.
std::expected<void, std::string> copy_image_to_clipboard(
    App& app, const RgbaImage& image, const std::function<void()>& on_clipboard = {});

// "history" in the data folder, created with its parents on every call.
std::expected<std::filesystem::path, std::string> history_folder(App& app);

enum class CopySource { Overlay, Pin };

// The clipboard; from an overlay also a PNG copy in the history folder when `autoSaveCopies`
// is on. Toast "Copied to clipboard". `on_clipboard` as for copy_image_to_clipboard.
std::expected<void, std::string> copy_action(App& app, const RgbaImage& image,
                                             const Settings& settings, CopySource source,
                                             const std::function<void()>& on_clipboard = {});

// Into the save folder, then the history. Toast "Saved {name}". Answers the file written.
std::expected<std::filesystem::path, std::string> save_action(App& app, const RgbaImage& image,
                                                              const Settings& settings);

// Asks for a path; nullopt when the user cancelled, which is no error.
std::expected<std::optional<std::filesystem::path>, std::string> save_with_dialog(
    App& app, const RgbaImage& image, const Settings& settings);

// The full-screen capture: clipboard, save folder, history, toast
// "Full screen copied and saved".
std::expected<void, std::string> copy_and_save(App& app, const RgbaImage& image,
                                               const Settings& settings);

// Plain text on the clipboard; no toast, no history.
std::expected<void, std::string> copy_text(App& app, const std::string& text);

}  // namespace pictavo
