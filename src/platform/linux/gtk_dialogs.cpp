#include "platform/linux/gtk_dialogs.h"

#include "platform/linux/callback_guard.h"
#include "platform/linux/gobject_ptr.h"

namespace pictavo {
namespace {

// Holds the dialog's one reference until the answer.
struct PendingDialog {
  GObjectPtr<GtkFileChooserNative> chooser;
  std::function<void(FolderAnswer)> on_answer;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) chosen = path.get();
  }
  pending->chooser.reset();  // the answer comes after the dialog is gone
  guarded("dialog answer", [&] { pending->on_answer(chosen); });
}

}  // namespace

void GtkDialogs::pick_folder(const FolderRequest& request,
                             std::function<void(FolderAnswer)> on_answer) {
  auto pending = std::make_unique<PendingDialog>(
      GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
          request.title.c_str(), windows_.gtk_window(request.parent_label),
          GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel")),
      std::move(on_answer));
  GtkFileChooserNative* chooser = pending->chooser.get();
  if (!request.initial_folder.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.initial_folder.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), pending.release());
  watch(chooser);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDialogs::save_file(const SaveRequest& request,
                           std::function<void(FolderAnswer)> on_answer) {
  auto pending = std::make_unique<PendingDialog>(
      GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
          nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel")),
      std::move(on_answer));
  GtkFileChooserNative* chooser = pending->chooser.get();
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  if (!request.initial_folder.empty()) {
    // The folder may not exist yet; the dialog then starts where it likes.
    gtk_file_chooser_set_current_folder(file_chooser, request.initial_folder.c_str());
  }
  gtk_file_chooser_set_current_name(file_chooser, request.initial_name.c_str());
  for (const FileFilter& wanted : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const std::string& extension : wanted.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(file_chooser, filter);  // takes the floating reference
  }
  g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), pending.release());
  watch(chooser);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The process is ending: a worker that waits for the user's answer gets "cancelled", as if
// the user had cancelled, and the dialog goes with it.
GtkDialogs::GtkDialogs(const WebKitWindows& windows, GtkMainLoop& loop) : windows_(windows) {
  loop.at_end([this] { cancel_open(); });
}

GtkDialogs::~GtkDialogs() {
  for (GtkFileChooserNative* chooser : open_) {
    g_object_weak_unref(G_OBJECT(chooser), forget_dialog, this);
  }
}

void GtkDialogs::watch(GtkFileChooserNative* chooser) {
  open_.push_back(chooser);
  // The answer handler drops the last reference, so finalising marks the dialog answered.
  g_object_weak_ref(G_OBJECT(chooser), forget_dialog, this);
}

void GtkDialogs::forget_dialog(gpointer self, GObject* chooser) {
  auto& open = static_cast<GtkDialogs*>(self)->open_;
  std::erase(open, reinterpret_cast<GtkFileChooserNative*>(chooser));
}

void GtkDialogs::cancel_open() {
  const std::vector<GtkFileChooserNative*> open = open_;
  for (GtkFileChooserNative* chooser : open) {
    // Held across the emission: the answer handler drops what may be the last reference.
    GObjectPtr<GtkFileChooserNative> held(GTK_FILE_CHOOSER_NATIVE(g_object_ref(chooser)));
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
    g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
  }
}

}  // namespace pictavo
