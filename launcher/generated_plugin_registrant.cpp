#include "launcher/generated_plugin_registrant.h"

#include "toolkit/plugins/screen_info.h"
#include "toolkit/plugins/tray_icon.h"
#include "toolkit/plugins/url_opener.h"
#include "toolkit/plugins/window_manager.h"

namespace {

struct PluginEntry {
  const char* name;
  void (*registerWithRegistrar)(TkPluginRegistrar*);
};

// In this order.
constexpr PluginEntry kPlugins[] = {
    {toolkit::kScreenInfoPlugin, screen_info_plugin_register_with_registrar},
    {toolkit::kTrayIconPlugin, tray_icon_plugin_register_with_registrar},
    {toolkit::kUrlOpenerPlugin, url_opener_plugin_register_with_registrar},
    {toolkit::kWindowManagerPlugin, window_manager_plugin_register_with_registrar},
};

}  // namespace

void register_plugins(TkPluginRegistry* registry) {
  TkPluginRegistrar* registrars[std::size(kPlugins)];
  for (size_t i = 0; i < std::size(kPlugins); i++) {
    registrars[i] = tk_plugin_registry_get_registrar_for_plugin(registry, kPlugins[i].name);
    kPlugins[i].registerWithRegistrar(registrars[i]);
  }
  // Released together once all are registered.
  for (TkPluginRegistrar* r : registrars) g_object_unref(r);
}
