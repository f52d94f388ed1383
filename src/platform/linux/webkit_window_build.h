#pragma once
// What a built window's view carries that the other parts of the service touch again.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace pictavo {

// Replaces the script that tells a view's page its label at document start.
void set_label_script(WebKitUserContentManager* content, const std::string& label);
// Takes the keyboard for an override-redirect window and focuses its view.
bool grab_keyboard(GtkWidget* window, WebKitWebView* view);

}  // namespace pictavo
