#pragma once
// The platform services the core relies on, chosen once at start: the Linux backend in the
// program, the fake one in unit tests.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/appearance.h"
#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/frame_sharing.h"
#include "platform/global_shortcuts.h"
#include "platform/main_loop.h"
#include "platform/screen_capture.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "platform/window_service.h"

namespace pictavo {

struct AppFolders {
  std::filesystem::path data;     // settings.json, history.json
  std::filesystem::path log;      // Pictavo.log
  std::filesystem::path runtime;  // the single-instance socket
};

struct Platform {
  std::unique_ptr<MainLoop> loop;
  std::unique_ptr<WindowService> windows;
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<ScreenCapture> screen;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<FrameSharing> frame_sharing;  // may be missing: pages then use the scheme
  std::unique_ptr<Appearance> appearance;
  // Which display system the services speak to, for the log; empty in tests.
  std::string backend;
};

}  // namespace pictavo
