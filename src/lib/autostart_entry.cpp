/*
 * Makes the program start at login by writing a desktop entry, or stops it by removing that entry.
 * The executable's path is checked, quoted for Exec and put into a fixed text, which is written
 * only when it differs from what the file holds. Choosing between launcher and executable is a
 * separate step: set_autostart_file uses whatever path it is given.
 */
#include "lib/autostart_entry.h"

#include <fmt/format.h>

#include <string_view>

#include "lib/app_identity.h"
#include "lib/durable_file.h"
#include "lib/text.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;

// Exec takes its argument through two escapings: first the quoting of Exec arguments
// (inside double quotes, \ before " ` $ \, and %% for a literal %), then the escapes of every
// string value (\\ for a backslash, \n \t \r for those characters).
std::string exec_value(std::string_view path) {
  // For /a$b the first pass gives "/a\$b" with its quotes, and the second doubles that backslash,
  // so the file holds "/a\\$b". A backslash in the path itself ends up as four.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '%':
        value += "%%";
        break;
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

bool has_unescapable_control(std::string_view text) {
  for (char c : text) {
    // Where char is signed, the bytes of multi-byte UTF-8 characters would be negative and count
    // as below 0x20.
    const auto code = static_cast<unsigned char>(c);
    if ((code < 0x20 && c != '\n' && c != '\t' && c != '\r') || code == 0x7F) return true;
  }
  return false;
}

constexpr const char* kLauncherName = "pictavo";

}  // namespace

fs::path login_program(const fs::path& executable) {
  if (executable.filename() == kLauncherName) return executable;
  const fs::path folder = executable.parent_path();
  // For /usr/lib/pictavo/app these are /usr/lib/pictavo/pictavo and then /usr/bin/pictavo.
  const fs::path candidates[] = {
      folder / kLauncherName,                                      // built side by side
      folder.parent_path().parent_path() / "bin" / kLauncherName,  // <prefix>/lib[exec]/pictavo
  };
  for (const fs::path& candidate : candidates) {
    // With an error code, a candidate that cannot be examined is passed over instead of throwing.
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return executable;
}

fs::path autostart_file_path(const fs::path& config_home) {
  return config_home / "autostart" / fmt::format("{}.desktop", kAppId);
}

std::expected<std::string, std::string> desktop_entry_text(const fs::path& executable) {
  const std::string& path = executable.native();
  if (!executable.is_absolute()) {
    return std::unexpected(fmt::format("autostart entry for {}: not an absolute path", path));
  }
  if (!is_valid_utf8(path) || has_unescapable_control(path)) {
    // Not printed: the very characters at fault would garble the message.
    return std::unexpected(std::string(
        "autostart entry: the executable's path is not UTF-8 or holds control characters"));
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "X-GNOME-Autostart-enabled=true\n",
      kProductName, exec_value(path));
}

std::expected<void, std::string> set_autostart_file(const fs::path& config_home, bool enabled,
                                                    const fs::path& executable) {
  // Joined to an empty path, the entry's path would become relative to the working directory.
  if (config_home.empty()) {
    return std::unexpected(std::string("autostart entry: the configuration folder is unknown"));
  }
  const fs::path file = autostart_file_path(config_home);
  std::error_code error;
  // Removal comes before the executable's path is checked, so it works whatever that path is.
  if (!enabled) {
    fs::remove(file, error);  // a missing file is no error for fs::remove
    if (error) return std::unexpected(fmt::format("remove {}: {}", file.string(), error.message()));
    return {};
  }
  auto text = desktop_entry_text(executable);
  if (!text) return std::unexpected(text.error());
  // A file that is missing or cannot be read goes on to be written.
  if (auto existing = read_whole_file(file); existing && *existing == *text) return {};
  fs::create_directories(file.parent_path(), error);
  if (error) {
    return std::unexpected(
        fmt::format("create folder {}: {}", file.parent_path().string(), error.message()));
  }
  return replace_file(file, *text);
}

}  // namespace pictavo
