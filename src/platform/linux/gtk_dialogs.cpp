#include "platform/linux/gtk_dialogs.h"

#include "platform/linux/gobject_ptr.h"

namespace pictavo {
namespace {

struct FolderDialog {
  GtkFileChooserNative* chooser;
  std::function<void(FolderAnswer)> on_answer;
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FolderDialog> pending(static_cast<FolderDialog*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) chosen = path.get();
  }
  g_object_unref(pending->chooser);
  pending->on_answer(chosen);
}

}  // namespace

void GtkDialogs::pick_folder(const FolderRequest& request,
                             std::function<void(FolderAnswer)> on_answer) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.c_str(), windows_.gtk_window(request.parent_label),
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  if (!request.initial_folder.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.initial_folder.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* pending = new FolderDialog{chooser, std::move(on_answer)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_folder_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace pictavo
