#pragma once
// The toolkit's GTK embedding, the C-style surface a launcher uses:
//
//   TkProject   the UI code and its entry-point arguments. By default the UI
//               code is lib/libtembrinvpn-ui.so beside the running executable
//               (found through /proc/self/exe), so a launcher names no path.
//   TkView      a GTK widget hosting the UI: background colour, a one-shot
//               "first-frame" signal, and the plug-in registry. Realizing it
//               starts the UI code from the main loop, after the launcher has
//               finished its activation (so every plug-in is registered).
//   TkPluginRegistry / TkPluginRegistrar
//               a registrar per plug-in name; each plug-in's registration
//               entry point takes one (see toolkit/plugins/).
//
// "first-frame" fires once the UI code has attached its root widget and every
// component has built: the widget tree is complete, so the window's first
// expose paints the UI and the window never shows empty.
//
// Starting hidden: when the UI code asks the window-management plug-in to
// hide the window before the first frame, the view records it, and a launcher
// asks tk_view_get_window_held_hidden() in its first-frame handler before it
// shows the window.
#include <gtk/gtk.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(TkProject, tk_project, TK, PROJECT, GObject)

TkProject* tk_project_new(void);
// Copies the null-terminated vector (NULL means no arguments).
void tk_project_set_entrypoint_arguments(TkProject* project, char** arguments);
// Where the UI code is looked up; the default is described above.
void tk_project_set_ui_library(TkProject* project, const char* path);

G_DECLARE_INTERFACE(TkPluginRegistry, tk_plugin_registry, TK, PLUGIN_REGISTRY, GObject)

struct _TkPluginRegistryInterface {
  GTypeInterface g_iface;
  struct _TkPluginRegistrar* (*get_registrar_for_plugin)(TkPluginRegistry* registry, const gchar* name);
};

G_DECLARE_FINAL_TYPE(TkPluginRegistrar, tk_plugin_registrar, TK, PLUGIN_REGISTRAR, GObject)

// A new reference; the registrar names the plug-in and the view it serves.
TkPluginRegistrar* tk_plugin_registry_get_registrar_for_plugin(TkPluginRegistry* registry,
                                                               const gchar* name);
GtkWidget* tk_plugin_registrar_get_view(TkPluginRegistrar* registrar);

G_DECLARE_FINAL_TYPE(TkView, tk_view, TK, VIEW, GtkEventBox)

TkView* tk_view_new(TkProject* project);
void tk_view_set_background_color(TkView* view, const GdkRGBA* color);
gboolean tk_view_get_window_held_hidden(TkView* view);

G_END_DECLS
