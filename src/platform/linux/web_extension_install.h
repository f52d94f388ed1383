#pragma once
// The web-process extension that copies frames into the pages (web_extension/), carried
// inside the program and written out at start, because WebKit loads extensions from a folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pictavo {

// The extension library as linked into the program.
std::string_view embedded_web_extension();

// Writes `library` into `folder` unless the same bytes are already there. The folder is
// created 0700 and must be this user's alone: WebKit loads every library in it.
std::expected<void, std::string> install_web_extension(const std::filesystem::path& folder,
                                                       std::string_view library);

}  // namespace pictavo
