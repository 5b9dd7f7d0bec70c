/*
 * Passes the URL to the given handler if there is one, and otherwise starts GIO's asynchronous
 * launch and returns at once.
 */
#include "app/ui/open_url.h"

#include <gio/gio.h>

namespace tvpn::ui {

void openUrl(const std::string& url, const UrlHandler& handler) {
  if (handler) {
    handler(url);
    return;
  }
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        // The error belongs to this callback, which frees it.
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) g_clear_error(&error);
      },
      nullptr);
}

}  // namespace tvpn::ui
