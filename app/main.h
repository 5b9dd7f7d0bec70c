#pragma once
// The UI code's entry point and its root component.
#include <string>
#include <vector>

#include "app/root.h"
#include "app/scope.h"
#include "app/ui/layers.h"

namespace tvpn {

// What the command line asks of the app; other arguments mean nothing here.
struct StartArgs {
  bool hidden = false;                  // an argument equal to "--hidden"
  std::vector<std::string> testRoutes;  // the tails of "--test-route=" arguments, in order
};

StartArgs parseStartArgs(const std::vector<std::string>& args);

// Start-up, in order; args are the launcher's arguments after the program name.
void appMain(const std::vector<std::string>& args);

// The root component: the AppScope over the whole tree, with the app's theme,
// the window's layers (notices and dialogs) and the screens below.
class TembrinApp : public AppScope {
 public:
  explicit TembrinApp(AppState& state);
  Root& root() { return root_; }
  ui::Layers& layers() { return layers_; }

 private:
  ui::Layers layers_;
  Root root_;
};

}  // namespace tvpn

// Called by the toolkit's project with the launcher's arguments.
extern "C" void toolkit_ui_main(int argc, char** argv);
