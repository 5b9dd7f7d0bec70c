#include "toolkit/plugins/tray_icon.h"

#include <libayatana-appindicator/app-indicator.h>

namespace toolkit {

namespace {

constexpr const char* kKeyData = "toolkit-tray-key";


void onActivate(GtkMenuItem* item, gpointer data) {
  auto* key = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kKeyData));
  static_cast<TrayIcon*>(data)->signalMenuItemClick().emit(key ? key : "");
}

}  // namespace

TrayIcon::~TrayIcon() { remove(); }

AppIndicator* TrayIcon::indicator() {
  if (!indicator_) {
    const char* id = g_get_prgname();
    indicator_ = app_indicator_new(id ? id : "toolkit-app", "image-missing",
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  return indicator_;
}

void TrayIcon::setIcon(const std::string& icon) {
  // Tray hosts look icons up by name in a theme path: an image file becomes
  // its folder as the path and its name without extension as the icon.
  std::string name = icon;
  if (auto slash = icon.rfind('/'); !icon.empty() && icon[0] == '/' && slash != std::string::npos) {
    app_indicator_set_icon_theme_path(indicator(), icon.substr(0, slash).c_str());
    name = icon.substr(slash + 1);
    name = name.substr(0, name.rfind('.'));
  }
  app_indicator_set_icon_full(indicator(), name.c_str(), "");
}

void TrayIcon::setMenu(const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& it : items) {
    GtkWidget* entry = it.isSeparator() ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(it.label.c_str());
    if (!it.isSeparator()) {
      g_object_set_data_full(G_OBJECT(entry), kKeyData, g_strdup(it.key.c_str()), g_free);
      gtk_widget_set_sensitive(entry, it.enabled);
      // The menu belongs to the indicator, which this plug-in outlives only
      // after remove(); the menu and its handlers go with it.
      g_signal_connect(entry, "activate", G_CALLBACK(onActivate), this);
    }
    gtk_widget_show(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  app_indicator_set_menu(indicator(), GTK_MENU(menu));  // takes the menu
}

GtkMenu* TrayIcon::menu() const { return indicator_ ? app_indicator_get_menu(indicator_) : nullptr; }

void TrayIcon::remove() {
  if (!indicator_) return;
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_clear_object(&indicator_);
}

}  // namespace toolkit

void tray_icon_plugin_register_with_registrar(TkPluginRegistrar* registrar) {
  toolkit::publishPlugin(registrar, std::make_unique<toolkit::TrayIcon>());
}
