#pragma once
// The Linux backend: GTK 3, WebKitGTK 4.1 and Xlib behind the platform interfaces.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pictavo {

// XDG folders named after the application id (no display needed, and no GLib).
AppFolders linux_app_folders();

// Where the running instance listens for later launches.
std::filesystem::path linux_instance_socket(const AppFolders& folders);

std::unique_ptr<SingleInstance> make_linux_single_instance(const AppFolders& folders);

// Opens the display; fails with a one-line reason when there is none. The web-process
// extension is written into a folder under `folders.runtime`.
std::expected<Platform, std::string> make_linux_platform(
    const AppFolders& folders = linux_app_folders());

// Replaces this process with a fresh instance of the same executable, started with `args`
// (executable first). Returns only when that fails, with the reason.
std::string exec_fresh_instance(const std::vector<std::string>& args);

}  // namespace pictavo
