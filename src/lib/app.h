#pragma once
// The application handle: the platform services and the shared states, one per process,
// reached from every thread.
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/shared_state.h"
#include "platform/platform.h"
#include "platform/task_pool.h"

namespace pictavo {

struct App {
  App(Platform platform_services, AppFolders app_folders, std::vector<std::string> own_args)
      : platform(std::move(platform_services)),
        folders(std::move(app_folders)),
        args(std::move(own_args)) {}

  Platform platform;
  AppFolders folders;
  std::vector<std::string> args;  // the process's own command line, executable first
  TaskPool tasks;
  CaptureState capture;
  HotkeyState hotkeys;
  HistoryLock history;
  SettingsState settings{default_settings()};

  MainLoop& loop() { return *platform.loop; }
  WindowService& windows() { return *platform.windows; }
};

// A copy of the settings; the defaults when their lock is poisoned.
inline Settings current_settings(App& app) {
  auto settings = app.settings.lock();
  return settings ? **settings : default_settings();
}

// Runs `fn` on the main thread and waits for its result; on the main thread itself it just
// runs it. The main thread never waits for a worker, so this cannot deadlock.
template <class Fn>
auto on_main_thread(App& app, Fn fn) -> std::invoke_result_t<Fn> {
  if (app.loop().is_main_thread()) return fn();
  using Result = std::invoke_result_t<Fn>;
  // The loop owns the task: if it drops the task unrun at exit, get() throws instead of
  // waiting forever.
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
  auto future = task->get_future();
  app.loop().post([task] { (*task)(); });
  return future.get();
}

}  // namespace pictavo
