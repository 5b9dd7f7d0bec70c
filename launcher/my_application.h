#pragma once
// The GTK application of tembrinvpn-app: one fixed-size window hosting the
// toolkit's view with the app's UI code.
#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// A new application with id "com.tembrinvpn.app" and no GLib single instance
// (the app has its own).
MyApplication* my_application_new();
