#pragma once
// The user's pictures folder as xdg-user-dirs records it in "user-dirs.dirs". Read afresh on
// every call: GLib's g_get_user_special_dir keeps the first answer for the whole process.
#include <optional>
#include <string>
#include <string_view>

namespace pictavo {

// XDG_PICTURES_DIR from the text of a "user-dirs.dirs" file: "$HOME/…" (resolved against
// `home`) or an absolute path, in double quotes, with backslash escapes. The last valid line
// wins, as when a shell sources the file. A folder equal to `home` means "not set".
std::optional<std::string> parse_pictures_dir(std::string_view text, std::string_view home);

// The pictures folder named by $XDG_CONFIG_HOME/user-dirs.dirs (by default
// `home`/.config/user-dirs.dirs), or none when the file or the entry is missing.
std::optional<std::string> user_pictures_dir(const std::string& home);

}  // namespace pictavo
