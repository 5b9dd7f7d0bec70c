/*
 * Keeps one process-wide binding whose view pointer is set by attach() and nulled by GObject when
 * that view goes away, so later lookups find no plug-in.
 */
#include "toolkit/binding.h"

#include <gtkmm/main.h>

#include "toolkit/view.h"

namespace toolkit {

Binding& Binding::ensureInitialized() {
  static Binding binding;
  Gtk::Main::init_gtkmm_internals();
  return binding;
}

void Binding::attach(TkView* view) {
  Binding& b = ensureInitialized();
  // The old view must let go of the slot first, or its end would null the pointer to the new view.
  if (b.view_) g_object_remove_weak_pointer(G_OBJECT(b.view_), reinterpret_cast<gpointer*>(&b.view_));
  b.view_ = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&b.view_));
}

void Binding::runApp(Gtk::Widget* root) {
  if (!view_) {
    g_warning("runApp: no view to run in");
    delete root;
    return;
  }
  viewSetContent(view_, root);
}

Plugin* Binding::findPlugin(std::string_view name) const {
  return view_ ? viewFindPlugin(view_, name) : nullptr;
}

}  // namespace toolkit
