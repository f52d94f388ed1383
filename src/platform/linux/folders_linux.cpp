// The XDG base directories, read the way GLib reads them, but without GLib: the launcher finds
// the single-instance socket here before any toolkit library is loaded, and it must find the
// same one as the program.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/app_identity.h"
#include "platform/linux/linux_platform.h"

namespace pictavo {
namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

// $`variable` when set and not empty, else `fallback` under the home folder.
std::filesystem::path base_folder(const char* variable, std::filesystem::path fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] != '\0') return value;
  return home_folder() / fallback;
}

}  // namespace

AppFolders linux_app_folders() {
  std::filesystem::path data = base_folder("XDG_DATA_HOME", ".local/share");
  std::filesystem::path state = base_folder("XDG_STATE_HOME", ".local/state");
  std::filesystem::path runtime;
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] != '\0') {
    runtime = value;
  } else {
    // Without a runtime folder the cache folder stands in, created when missing.
    runtime = base_folder("XDG_CACHE_HOME", ".cache");
    ::mkdir(runtime.c_str(), 0700);
  }
  return {data / kAppId, state / kAppId, runtime};
}

std::filesystem::path linux_instance_socket(const AppFolders& folders) {
  return folders.runtime / (std::string(kAppId) + ".sock");
}

}  // namespace pictavo
