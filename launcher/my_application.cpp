#include "launcher/my_application.h"

#include "launcher/generated_plugin_registrant.h"
#include "toolkit/embedder.h"

namespace {

constexpr const char* kAppId = "com.tembrinvpn.app";
constexpr int kWidth = 356;
constexpr int kHeight = 640;

}  // namespace

struct _MyApplication {
  GtkApplication parent_instance;
  char** saved_arguments;  // the command line without the program name
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

// The window is shown only once the UI has drawn something, never as an
// empty frame. Started hidden, the UI code asks the window-management
// plug-in to hide the window before this point, and the view tells us.
static void first_frame_cb(MyApplication*, TkView* view) {
  if (tk_view_get_window_held_hidden(view)) return;
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  gtk_window_set_default_size(window, kWidth, kHeight);
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = kWidth;
  geometry.min_height = geometry.max_height = kHeight;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_title(window, "TembrinVPN");

  TkProject* project = tk_project_new();
  tk_project_set_entrypoint_arguments(project, self->saved_arguments);
  TkView* view = tk_view_new(project);
  GdkRGBA background;
  gdk_rgba_parse(&background, "#000000");
  tk_view_set_background_color(view, &background);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));
  register_plugins(TK_PLUGIN_REGISTRY(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  g_object_unref(project);
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  self->saved_arguments = g_strdupv(*arguments + 1);
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->saved_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication*) {}

MyApplication* my_application_new() {
  g_set_prgname(kAppId);
  return MY_APPLICATION(
      g_object_new(my_application_get_type(), "application-id", kAppId, "flags", G_APPLICATION_NON_UNIQUE, nullptr));
}
