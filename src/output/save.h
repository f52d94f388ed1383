#pragma once
// Saving into the save folder under the user's file-name pattern.
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "lib/rgba_image.h"
#include "lib/settings.h"

namespace pictavo {

// Creates saveFolder with its parents, names the file from fileNamePattern and the local time
// now, and writes it as `format` with jpgQuality. A taken name gets " (2)", " (3)", … before the
// extension. Returns the full path of the new file, once it is on the disk.
std::expected<std::filesystem::path, std::string> save_to_folder(const RgbaImage& image,
                                                                 const Settings& settings);

// The same at a given local time.
std::expected<std::filesystem::path, std::string> save_to_folder(const RgbaImage& image,
                                                                 const Settings& settings,
                                                                 const std::tm& now);

// The same with the image already encoded as `format` says, so that one encoding can serve
// the clipboard and the file.
std::expected<std::filesystem::path, std::string> save_encoded_to_folder(
    std::span<const std::uint8_t> encoded, const Settings& settings);

// The same, with the file written under a hidden name before `ready` is asked: it takes its
// name only if `ready` succeeds, and nothing is left behind if it fails. `encoded` is not read
// once `ready` is asked, so `ready` may take the bytes away.
std::expected<std::filesystem::path, std::string> save_encoded_to_folder(
    std::span<const std::uint8_t> encoded, const Settings& settings,
    const std::function<std::expected<void, std::string>()>& ready);

}  // namespace pictavo
