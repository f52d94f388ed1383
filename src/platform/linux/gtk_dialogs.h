#pragma once
#include "platform/dialogs.h"
#include "platform/linux/webkit_windows.h"

namespace pictavo {

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(const WebKitWindows& windows) : windows_(windows) {}
  void pick_folder(const FolderRequest& request,
                   std::function<void(FolderAnswer)> on_answer) override;
  void save_file(const SaveRequest& request, std::function<void(FolderAnswer)> on_answer) override;

 private:
  const WebKitWindows& windows_;
};

}  // namespace pictavo
