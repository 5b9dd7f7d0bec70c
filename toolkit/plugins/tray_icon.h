#pragma once
// The tray icon, a StatusNotifier item (libayatana-appindicator3). The item
// appears with the first setIcon or setMenu and goes with remove(). Desktop
// hosts open the menu on a click; the plug-in reports menu clicks by key.
#include <gtk/gtk.h>
#include <sigc++/signal.h>

#include <string>
#include <vector>

#include "toolkit/plugins/plugin.h"

typedef struct _AppIndicator AppIndicator;

namespace toolkit {

inline constexpr const char* kTrayIconPlugin = "tray_icon";

struct TrayMenuItem {
  std::string key;  // empty for a separator
  std::string label;
  bool enabled = true;

  static TrayMenuItem separator() { return {}; }
  bool isSeparator() const { return key.empty(); }
};

class TrayIcon : public Plugin {
 public:
  ~TrayIcon() override;

  // An icon theme name or the absolute path of an image file.
  void setIcon(const std::string& icon);
  void setMenu(const std::vector<TrayMenuItem>& items);
  void remove();

  // The menu as the tray host sees it; none before setMenu and after remove.
  GtkMenu* menu() const;

  sigc::signal<void(const std::string&)>& signalMenuItemClick() { return click_; }

 private:
  AppIndicator* indicator();

  AppIndicator* indicator_ = nullptr;
  sigc::signal<void(const std::string&)> click_;
};

}  // namespace toolkit

extern "C" void tray_icon_plugin_register_with_registrar(TkPluginRegistrar* registrar);
