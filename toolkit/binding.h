#pragma once
// The UI code's handle on its embedding: the view it runs in, the plug-ins
// registered there, and runApp, which puts the UI's root into the view.
#include <gtkmm/widget.h>

#include <string_view>

#include "toolkit/embedder.h"
#include "toolkit/plugins/plugin.h"

namespace toolkit {

class Binding {
 public:
  // The process's one binding; also readies gtkmm, so plug-ins and widgets
  // can be used before the first frame.
  static Binding& ensureInitialized();

  // The view the UI code runs in; none outside an embedding (tests).
  TkView* view() const { return view_; }

  // The plug-in registered under name, when it has type T; none otherwise
  // (no embedding, or the launcher did not register it).
  template <class T>
  T* plugin(std::string_view name) const {
    return dynamic_cast<T*>(findPlugin(name));
  }

  // Hands root, a managed widget, to the view; the view owns it from here.
  void runApp(Gtk::Widget* root);

  // Called by the view's project right before the UI code's entry point.
  static void attach(TkView* view);

 private:
  Plugin* findPlugin(std::string_view name) const;
  TkView* view_ = nullptr;
};

}  // namespace toolkit
