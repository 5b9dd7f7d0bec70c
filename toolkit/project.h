#pragma once
// The UI code's side of a project: the entry point every UI library exports,
// and how a view starts it.
#include <string>

#include "toolkit/embedder.h"

// The entry point a UI library exports. It receives the launcher's
// arguments after the program name, unchanged and in order.
extern "C" {
using ToolkitUiMain = void (*)(int argc, char** argv);
}

namespace toolkit {

inline constexpr const char* kUiEntryPoint = "toolkit_ui_main";

// A file of the installation around the running executable, by its path
// relative to the executable's folder (found through /proc/self/exe):
// "assets/tray_on.png" -> "<exe dir>/assets/tray_on.png". The UI code finds
// its assets this way, and the project its UI library.
std::string installedPath(const std::string& relative);

// Loads the project's UI library and runs its entry point for view. A UI
// library that cannot be loaded ends the process with status 1: a window
// without its UI would never be shown.
void runProject(TkProject* project, TkView* view);

}  // namespace toolkit
