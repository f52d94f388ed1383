/*
 * Hands out the library bytes linked into the program and writes a library to disk, in a folder
 * checked to belong to the current user. The install step vets the parent, then the folder, and
 * only then touches the file, so a failed check leaves the file as it was. Failures come back as
 * text in the result.
 */
#include "platform/linux/web_extension_install.h"

#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/gobject_ptr.h"

extern "C" {
extern const char pictavo_web_extension[], pictavo_web_extension_end[];
}

namespace pictavo {
namespace {

constexpr const char* kLibraryName = "libpictavo-frame-reader.so";

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  // An entry that already exists passes here and is judged by the checks below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(
        fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
  }
  struct stat info {};
  // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return std::unexpected(fmt::format("{} is not a folder of this user", folder.string()));
  }
  // An existing 0755 folder leaves 055 under the mask and is narrowed; one at 0700 is left alone.
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(
        fmt::format("cannot make {} private: {}", folder.string(), std::strerror(errno)));
  }
  return {};
}

}  // namespace

std::string_view embedded_web_extension() {
  // The length is the distance between the two symbols, so zero bytes inside the library do not
  // cut it short.
  return {pictavo_web_extension,
          static_cast<std::size_t>(pictavo_web_extension_end - pictavo_web_extension)};
}

std::expected<void, std::string> install_web_extension(const std::filesystem::path& folder,
                                                       std::string_view library) {
  // mkdir makes one level only: the parent comes first, and its own parent must already exist.
  if (auto parent = make_private_folder(folder.parent_path()); !parent) return parent;
  if (auto made = make_private_folder(folder); !made) return made;
  const std::filesystem::path file = folder / kLibraryName;
  gchar* contents = nullptr;
  gsize size = 0;
  // A file that cannot be read, such as a missing one on first start, is no error: it is simply
  // written below.
  if (g_file_get_contents(file.c_str(), &contents, &size, nullptr)) {
    GCharPtr existing(contents);
    if (std::string_view(contents, size) == library) return {};
  }
  // Written aside and renamed over: a web process may still have the old library mapped.
  GError* error = nullptr;
  if (!g_file_set_contents_full(file.c_str(), library.data(), static_cast<gssize>(library.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(fmt::format("cannot write {}: {}", file.string(), message));
  }
  return {};
}

}  // namespace pictavo
