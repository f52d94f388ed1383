/*
 * Runs another program to its end and collects what it printed. run_program writes the input to
 * one memory file, spawns the program with that file and two empty ones as its standard streams,
 * waits, then reads both outputs back from the start. Failures before or after the run come back
 * as text naming the program; a program that ran and exited badly is still a result, told apart by
 * its exit_status.
 */
#include "platform/linux/helper_program.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/unique_fd.h"

extern char** environ;

namespace pictavo {
namespace {

std::expected<UniqueFd, std::string> memory_file(const char* name, std::string_view contents) {
  // Close-on-exec keeps this descriptor itself out of the child; the copies that dup2 makes there
  // do not carry the flag.
  UniqueFd fd(memfd_create(name, MFD_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("memfd_create: {}", std::strerror(errno)));
  // A write may take only part of the data, so each pass continues after the bytes already
  // written.
  for (std::size_t done = 0; done < contents.size();) {
    ssize_t wrote = ::write(fd.get(), contents.data() + done, contents.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(fmt::format("write: {}", std::strerror(errno)));
    done += static_cast<std::size_t>(wrote);
  }
  // The child's standard input shares this file position. Without the rewind it would start at the
  // end and read nothing.
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) {
    return std::unexpected(fmt::format("lseek: {}", std::strerror(errno)));
  }
  return fd;
}

// Reads at its own offset, because the child's writes moved the shared position to the end of the
// file.
std::expected<std::string, std::string> read_all(int fd) {
  std::string text;
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fmt::format("read: {}", std::strerror(errno)));
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

struct FileActions {
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t actions{};
};

}  // namespace

std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv,
                                                      std::string_view input) {
  if (argv.empty()) return std::unexpected(std::string("run a program: no program named"));
  auto failed = [&argv](const std::string& why) {
    return std::unexpected(fmt::format("run {}: {}", argv[0], why));
  };
  auto in = memory_file("pictavo-input", input);
  if (!in) return failed(in.error());
  auto out = memory_file("pictavo-output", {});
  if (!out) return failed(out.error());
  auto err = memory_file("pictavo-errors", {});
  if (!err) return failed(err.error());

  FileActions files;
  posix_spawn_file_actions_adddup2(&files.actions, in->get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&files.actions, out->get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files.actions, err->get(), STDERR_FILENO);
  // A helper that stays behind (wl-copy) would otherwise keep our working folder busy.
  posix_spawn_file_actions_addchdir_np(&files.actions, "/");
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (int error =
          posix_spawnp(&pid, argv[0].c_str(), &files.actions, nullptr, args.data(), environ);
      error != 0) {
    // posix_spawnp returns its error number instead of setting errno.
    return failed(error == ENOENT ? std::string("it is not installed") : std::strerror(error));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failed(fmt::format("waitpid: {}", std::strerror(errno)));
  }
  ProgramResult result;
  // An exit with status 3 gives 3; a death by SIGKILL, signal 9, gives 128 + 9 = 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto out_text = read_all(out->get());
  if (!out_text) return failed(out_text.error());
  auto err_text = read_all(err->get());
  if (!err_text) return failed(err_text.error());
  result.out = std::move(*out_text);
  result.err = std::move(*err_text);
  return result;
}

// For "\n error: x\nmore" this gives "error: x". Without a newline the whole rest is returned, and
// blank text gives an empty string.
std::string first_line(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  auto end = text.find('\n');
  return std::string(text.substr(0, end));
}

}  // namespace pictavo
