// The program as users start it. It answers --help and --version, then claims the single
// instance or hands its command line to the running one, all without loading the toolkit or
// the web engine: a launch that only forwards costs a few milliseconds. The launch that claims
// becomes pictavo-app, which keeps the socket claimed here, so the rules of the claim (private
// socket, stale socket, simultaneous first launches) live in one place for both.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/app_identity.h"
#include "lib/command_line.h"
#include "platform/linux/instance_socket.h"
#include "platform/linux/linux_platform.h"

namespace {

using namespace pictavo;
namespace fs = std::filesystem;

static_assert(std::string_view(PICTAVO_VERSION) == kVersion,
              "app_identity.h and the CMake project name different versions");

// As the program's own start-up failures: a script sees that Pictavo is not running.
constexpr int kStartFailed = 1;

int start_failed(const std::string& reason) {
  fmt::print(stderr, "Failed to start Pictavo: {}\n", reason);
  return kStartFailed;
}

std::string errno_text(int err) { return std::generic_category().message(err); }

std::string working_folder() {
  std::error_code error;
  auto cwd = fs::current_path(error);
  return error ? std::string() : cwd.string();
}

// Beside the launcher in the build tree; in lib/pictavo next to bin once installed.
std::expected<fs::path, std::string> find_program() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot find this program: " + error.message());
  const fs::path candidates[] = {self.parent_path() / "pictavo-app",
                                 self.parent_path().parent_path() / "lib/pictavo/pictavo-app"};
  for (const auto& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::unexpected(
      fmt::format("cannot find {} or {}", candidates[0].string(), candidates[1].string()));
}

// A help text that did not arrive is no success.
int print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    fmt::print(stderr, "cannot write to standard output: {}\n", errno_text(errno));
    return 1;
  }
  return 0;
}

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  switch (launch_action(args)) {
    case LaunchAction::Help:
      return print(usage_text(linux_app_folders()));
    case LaunchAction::Version:
      return print(version_text());
    case LaunchAction::Run:
      break;
  }
  const fs::path socket_path = linux_instance_socket(linux_app_folders());
  auto claimed = claim_socket(socket_path, {args, working_folder()});
  if (!claimed) return start_failed(claimed.error());
  if (!*claimed) return 0;  // the running instance has the request

  ClaimedSocket& socket = **claimed;
  auto program = find_program();
  if (program) {
    // The listening socket crosses exec; the program takes it over and closes it on exec again.
    const int fd = socket.listener.get();
    if (::fcntl(fd, F_SETFD, 0) == 0 &&
        ::setenv(kInheritedSocketVariable, std::to_string(fd).c_str(), 1) == 0) {
      ::execv(program->c_str(), argv);
    }
    program =
        std::unexpected(fmt::format("cannot run {}: {}", program->string(), errno_text(errno)));
  }
  // Launches that queued meanwhile find no instance; the next launch claims afresh.
  (void)give_up_socket(socket_path, socket);
  return start_failed(program.error());
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
