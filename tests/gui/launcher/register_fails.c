/* Preloaded into the launcher: GLib registers a non-unique application even
 * without a session bus, so the failure of registration is injected here. */
#include <gio/gio.h>

gboolean g_application_register(GApplication* application, GCancellable* cancellable, GError** error) {
  (void)application;
  (void)cancellable;
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "injected failure");
  return FALSE;
}
