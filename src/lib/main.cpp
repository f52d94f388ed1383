// Entry of the Linux edition: claim the single instance, start logging, open the display,
// wire the core to the platform and run the event loop.
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "lib/app.h"
#include "lib/logging.h"
#include "lib/page_bundle.h"
#include "lib/startup.h"
#include "platform/linux/linux_platform.h"

namespace {

using namespace pictavo;

std::string working_folder() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.string();
}

int run(std::vector<std::string> args) {
  AppFolders folders = linux_app_folders();
  auto instance = make_linux_single_instance(folders);
  auto role = instance->claim({args, working_folder()});
  if (!role) {
    fmt::print(stderr, "Failed to start Pictavo: {}\n", role.error());
    return 0;
  }
  if (*role == InstanceRole::Forwarded) return 0;

  if (auto logging_ready = logging::init(folders.log); !logging_ready) {
    fmt::print(stderr, "Failed to start Pictavo: {}\n", logging_ready.error());
    return 0;
  }
  auto platform = make_linux_platform(folders);
  if (!platform) {
    fmt::print(stderr, "Failed to start Pictavo: {}\n", platform.error());
    logging::shutdown();
    return 0;
  }

  bool restart = false;
  int status = 0;
  {
    App app(std::move(*platform), folders, args);
    install_handlers(app, find_page_asset);
    instance->listen([&app](LaunchRequest launch) {
      app.loop().post([&app, launch = std::move(launch)] { on_second_launch(app, launch); });
    });
    auto ran = app.loop().run([&app] { return on_ready(app); });
    instance->release();
    app.tasks.shutdown();
    if (!ran) {
      logging::lib().error("start-up failed: {}", ran.error());
      fmt::print(stderr, "Pictavo could not start: {}\n", ran.error());
      status = 1;
    } else {
      status = *ran;
    }
    restart = app.loop().restart_requested();
  }
  logging::shutdown();
  if (restart) exec_fresh_instance(args);
  return status;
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
