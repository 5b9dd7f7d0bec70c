#pragma once
// The native side of a plug-in: one object per view, owned by the view and
// destroyed with it. A registration entry point makes one and publishes it
// under its registrar's name; the UI code finds it by that name through the
// binding.
#include <memory>

#include "toolkit/embedder.h"

namespace toolkit {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

void publishPlugin(TkPluginRegistrar* registrar, std::unique_ptr<Plugin> plugin);

}  // namespace toolkit
