// Entry of the Linux edition: claim the single instance (or take over the claim the launcher
// made), start logging, open the display, wire the core to the platform and run the event
// loop. Started by the launcher, or directly, which works the same.
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lib/app.h"
#include "lib/command_line.h"
#include "lib/logging.h"
#include "lib/page_bundle.h"
#include "lib/startup.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/single_instance_linux.h"

namespace {

using namespace pictavo;

std::string working_folder() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.string();
}

// Start-up failures end the process with this status, so that a session manager or a
// script sees that Pictavo is not running.
constexpr int kStartFailed = 1;

int start_failed(const std::string& reason) {
  fmt::print(stderr, "Failed to start Pictavo: {}\n", reason);
  return kStartFailed;
}

// Ends what outlives the event loop while the whole App still stands. The tray icon goes
// first, so Pictavo looks gone at once; the workers finish (open dialogs were answered as
// cancelled when the loop ended); dropping the clipboard hands a copied image to a
// clipboard manager, which can take up to a second.
void wind_down(App& app, SingleInstance& instance) {
  // The hand-off below runs the toolkit's loop: pages must not reach the core meanwhile.
  app.windows().install({});
  instance.release();
  app.platform.tray.reset();
  app.tasks.shutdown();
  app.platform.clipboard.reset();
}

// A help text that did not arrive is no success.
int print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    fmt::print(stderr, "cannot write to standard output: {}\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

// The instance the launcher claimed before exec, or else a new one that claims here. A
// descriptor that is not the listening socket is reported and the claim made afresh: it
// holds nothing that a claim could run into.
std::unique_ptr<SingleInstance> single_instance(const AppFolders& folders) {
  auto inherited = take_inherited_socket();
  if (inherited && *inherited) {
    auto adopted = adopt_unix_socket_instance(linux_instance_socket(folders), **inherited);
    if (adopted) return std::move(*adopted);
    inherited = std::unexpected(adopted.error());
  }
  if (!inherited) fmt::print(stderr, "{}\n", inherited.error());
  return make_linux_single_instance(folders);
}

int run(std::vector<std::string> args) {
  AppFolders folders = linux_app_folders();
  switch (launch_action(args)) {
    case LaunchAction::Help:
      return print(usage_text(folders));
    case LaunchAction::Version:
      return print(version_text());
    case LaunchAction::Run:
      break;
  }
  auto instance = single_instance(folders);
  auto role = instance->claim({args, working_folder()});
  if (!role) return start_failed(role.error());
  if (*role == InstanceRole::Forwarded) return 0;

  if (auto logging_ready = logging::init(folders.log); !logging_ready) {
    return start_failed(logging_ready.error());
  }
  auto platform = make_linux_platform(folders);
  if (!platform) {
    logging::shutdown();
    return start_failed(platform.error());
  }

  bool restart = false;
  int status = 0;
  {
    App app(std::move(*platform), folders, args);
    install_handlers(app, find_page_asset);
    instance->listen([&app](LaunchRequest launch) {
      app.loop().post([&app, launch = std::move(launch)] {
        logging::lib().info("second launch with {} arguments",
                            launch.args.empty() ? 0 : launch.args.size() - 1);
        on_second_launch(app, launch);
      });
    });
    auto ran = app.loop().run([&app] { return on_ready(app); });
    wind_down(app, *instance);
    if (!ran) {
      logging::lib().error("start-up failed: {}", ran.error());
      fmt::print(stderr, "Pictavo could not start: {}\n", ran.error());
      status = kStartFailed;
    } else {
      status = *ran;
    }
    restart = app.loop().restart_requested();
  }
  logging::shutdown();
  if (!restart) return status;
  const std::string failed = exec_fresh_instance(restart_args(args));
  // The log was closed for the new process; open it again to record why there is none.
  if (logging::init(folders.log)) {
    logging::lib().error("{}", failed);
    logging::shutdown();
  } else {
    fmt::print(stderr, "{}\n", failed);
  }
  return kStartFailed;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Frames are tens of megabytes and short-lived. glibc raises its mmap threshold past the
  // first one freed, and every later frame then stays in the heap after the capture: keep
  // large blocks mapped, so that they go back to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  return run(std::vector<std::string>(argv, argv + argc));
}
