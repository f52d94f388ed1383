/*
 * Finds the pictures folder by locating the user-dirs file, reading it whole and scanning it line
 * by line. Each line goes through a small parser for the quoted value, and an accepted value is
 * then resolved against the home folder. Nothing is cached and the folder is not checked for
 * existence, so the answer is only what the file says. A missing file, no usable entry and a
 * folder equal to home all give nullopt.
 */
#include "platform/user_dirs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pictavo {

namespace {

constexpr std::string_view kKey = "XDG_PICTURES_DIR";
constexpr std::string_view kHome = "$HOME";

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The quoted value of one `XDG_PICTURES_DIR="…"` line, unescaped; none for other lines.
std::optional<std::string> quoted_value(std::string_view line) {
  line = skip_blanks(line);
  if (!line.starts_with(kKey)) return std::nullopt;
  line = skip_blanks(line.substr(kKey.size()));
  // Also turns away a longer name that merely begins with the key: in XDG_PICTURES_DIRS an S
  // stands where the '=' must be.
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      // Only blanks or a comment may follow the closing quote.
      std::string_view rest = skip_blanks(line.substr(i + 1));
      if (!rest.empty() && !rest.starts_with('#')) return std::nullopt;
      return value;
    }
    // The character after a backslash is taken literally, so an escaped quote joins the value
    // instead of ending it.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return std::nullopt;  // no closing quote
}

// The size test keeps the root: "/pics//" becomes "/pics", but "/" stays "/".
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> parse_pictures_dir(std::string_view text, std::string_view home) {
  std::optional<std::string> found;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    // With CRLF line ends the '\r' would follow the closing quote and make the whole line invalid.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto value = quoted_value(line);
    if (!value) continue;
    std::string_view folder = *value;
    if (folder.starts_with(kHome)) {
      std::string_view rest = folder.substr(kHome.size());
      if (!rest.empty() && rest.front() != '/') continue;  // "$HOMEWORK/…" is no $HOME
      if (home.empty()) continue;
      found = std::string(home) + std::string(rest);
    } else if (folder.starts_with('/')) {
      found = std::string(folder);
    }
  }
  if (!found) return std::nullopt;
  std::string folder = without_trailing_slashes(std::move(*found));
  // Both sides are trimmed first, so "$HOME/" still counts as home.
  if (!home.empty() && folder == without_trailing_slashes(std::string(home))) return std::nullopt;
  return folder;
}

std::optional<std::string> user_pictures_dir(const std::string& home) {
  std::filesystem::path config;
  // Relative values are to be ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (!home.empty()) {
    config = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  std::ifstream file(config / "user-dirs.dirs", std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return parse_pictures_dir(text.str(), home);
}

}  // namespace pictavo
