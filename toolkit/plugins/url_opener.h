#pragma once
// Opens URLs (mailto: included) in the desktop's default handler. The launch
// runs in the background: open() returns at once, and done (when given)
// learns how it went.
#include <functional>
#include <string>

#include "common/result.h"
#include "toolkit/plugins/plugin.h"

namespace toolkit {

inline constexpr const char* kUrlOpenerPlugin = "url_opener";

class UrlOpener : public Plugin {
 public:
  ~UrlOpener() override;
  void open(const std::string& url, std::function<void(tvpn::Status)> done = nullptr);
};

}  // namespace toolkit

extern "C" void url_opener_plugin_register_with_registrar(TkPluginRegistrar* registrar);
