#pragma once
// Screen information: the work area (the monitor minus panels and docks) of
// the monitor that shows the view's window, for centring.
#include <gtk/gtk.h>

#include <optional>

#include "toolkit/plugins/plugin.h"

namespace toolkit {

inline constexpr const char* kScreenInfoPlugin = "screen_info";

// The work area of the monitor that holds widget's window: the monitor under
// the window once it is realized, else the primary monitor, else the first.
// None when the display has no monitor.
std::optional<GdkRectangle> workAreaFor(GtkWidget* widget);

class ScreenInfo : public Plugin {
 public:
  explicit ScreenInfo(GtkWidget* view) : view_(view) {}
  ~ScreenInfo() override;
  std::optional<GdkRectangle> workArea() const { return workAreaFor(view_); }

 private:
  GtkWidget* view_;  // owns this plug-in
};

}  // namespace toolkit

extern "C" void screen_info_plugin_register_with_registrar(TkPluginRegistrar* registrar);
