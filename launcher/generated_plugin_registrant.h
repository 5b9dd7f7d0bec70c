#pragma once
#include "toolkit/embedder.h"

// Registers the native sides of the app's plug-ins on the view's registry.
void register_plugins(TkPluginRegistry* registry);
