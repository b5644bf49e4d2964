// Access to the GTK objects behind the framework's handles, for graphical
// tests and benchmarks; the application itself never needs them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app.hpp"

namespace desktop::gtk::testing {

GtkStatusIcon* status_icon_of(TrayIcon& tray);
GtkWidget* menu_of(TrayIcon& tray);
GtkWindow* gtk_window_of(Window& window);
WebKitWebView* web_view_of(Window& window);

}  // namespace desktop::gtk::testing
