#include "toolkit/plugins/url_opener.h"

#include <gio/gio.h>

#include "common/format.h"

namespace toolkit {

namespace {

// Owns the caller's callback until GIO reports; independent of the plug-in,
// which may be gone by then.
void launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<std::function<void(tvpn::Status)>*>(data);
  GError* error = nullptr;
  tvpn::Status status;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    status = tvpn::errorf("open url: %s", error->message);
    g_error_free(error);
  }
  if (*done) (*done)(status);
  delete done;
}

}  // namespace

// Out of line, so the type's identity lives in this library only.
UrlOpener::~UrlOpener() = default;

void UrlOpener::open(const std::string& url, std::function<void(tvpn::Status)> done) {
  auto* callback = new std::function<void(tvpn::Status)>(std::move(done));
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched, callback);
}

}  // namespace toolkit

void url_opener_plugin_register_with_registrar(TkPluginRegistrar* registrar) {
  toolkit::publishPlugin(registrar, std::make_unique<toolkit::UrlOpener>());
}
