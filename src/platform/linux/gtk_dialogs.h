#pragma once
#include <vector>

#include "platform/dialogs.h"
#include "platform/linux/gtk_main_loop.h"
#include "platform/linux/webkit_windows.h"

namespace pictavo {

class GtkDialogs final : public Dialogs {
 public:
  // Dialogs still open when `loop` ends are answered as cancelled.
  GtkDialogs(const WebKitWindows& windows, GtkMainLoop& loop);
  ~GtkDialogs() override;
  GtkDialogs(const GtkDialogs&) = delete;
  GtkDialogs& operator=(const GtkDialogs&) = delete;

  void pick_folder(const FolderRequest& request,
                   std::function<void(FolderAnswer)> on_answer) override;
  void save_file(const SaveRequest& request, std::function<void(FolderAnswer)> on_answer) override;

 private:
  void watch(GtkFileChooserNative* chooser);
  void cancel_open();
  static void forget_dialog(gpointer self, GObject* chooser);

  const WebKitWindows& windows_;
  std::vector<GtkFileChooserNative*> open_;  // not owned: each goes when it is answered
};

}  // namespace pictavo
