#pragma once
// Starting at login on freedesktop systems: a desktop entry in the user's autostart folder
// that runs this executable with no arguments.
#include <expected>
#include <filesystem>
#include <string>

namespace pictavo {

// What a login should start, given this process's executable: when a `pictavo` launcher
// starts the program, that launcher (installed: <prefix>/bin/pictavo for a program in
// <prefix>/lib/pictavo or <prefix>/libexec/pictavo; built: the one beside it); otherwise the
// executable itself.
std::filesystem::path login_program(const std::filesystem::path& executable);

// $config_home/autostart/com.norvane.pictavo.desktop
std::filesystem::path autostart_file_path(const std::filesystem::path& config_home);

// The entry's text. The executable is quoted in Exec whatever it holds; fails for a relative
// path and for one that no desktop entry can carry (not UTF-8, control characters).
std::expected<std::string, std::string> desktop_entry_text(const std::filesystem::path& executable);

// Writes the entry (whole, through a temporary file) or removes it; an entry that already
// reads the same is left untouched, and removing a missing one succeeds.
std::expected<void, std::string> set_autostart_file(const std::filesystem::path& config_home,
                                                    bool enabled,
                                                    const std::filesystem::path& executable);

}  // namespace pictavo
