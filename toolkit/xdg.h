#pragma once
// Base directories of the XDG family. A variable that is set but empty
// counts as unset, as the base-directory rules say; otherwise an empty
// XDG_DATA_HOME would put the user's files at the file-system root.
#include <string>

namespace toolkit {

// The variable's value, or empty text when it is unset.
std::string envText(const char* name);

// $XDG_DATA_HOME, else $HOME/.local/share ("/tmp" stands in for no HOME).
std::string dataHome();
// $XDG_CONFIG_HOME, else $HOME/.config (same HOME rule).
std::string configHome();
// $XDG_RUNTIME_DIR, else "/tmp".
std::string runtimeDir();

}  // namespace toolkit
