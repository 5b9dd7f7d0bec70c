#pragma once
// What the toolkit's own pieces (binding, plug-ins) need of a view beyond the
// launcher's surface.
#include <gtkmm/widget.h>

#include <memory>
#include <string_view>

#include "toolkit/embedder.h"
#include "toolkit/plugins/plugin.h"

namespace toolkit {

// Replaces the view's content with root (managed; the view owns it) and
// arms the first frame.
void viewSetContent(TkView* view, Gtk::Widget* root);
bool viewHadFirstFrame(TkView* view);
// Before the first frame: whether the launcher is to leave the window hidden.
void viewHoldWindowHidden(TkView* view, bool hold);
Plugin* viewFindPlugin(TkView* view, std::string_view name);

}  // namespace toolkit
