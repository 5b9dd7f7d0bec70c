/*
 * Picks a monitor by falling through several choices, and publishes a plug-in that repeats the
 * search for its view on every call.
 */
#include "toolkit/plugins/screen_info.h"

namespace toolkit {

// Out of line, so the type's identity lives in this library only.
ScreenInfo::~ScreenInfo() = default;

std::optional<GdkRectangle> workAreaFor(GtkWidget* widget) {
  GdkDisplay* display = widget ? gtk_widget_get_display(widget) : gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  // An unrealized toplevel has no GdkWindow to locate, so monitor stays null and the fallbacks
  // below decide.
  if (top && gtk_widget_get_realized(top)) {
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(top));
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  // GDK may report no primary monitor even when monitors are connected; index 0 then stands in.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace toolkit

void screen_info_plugin_register_with_registrar(TkPluginRegistrar* registrar) {
  toolkit::publishPlugin(registrar,
                         std::make_unique<toolkit::ScreenInfo>(tk_plugin_registrar_get_view(registrar)));
}
