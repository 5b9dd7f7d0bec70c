#pragma once
// Components: widgets built from state, in the style of a declarative UI on
// a retained-mode toolkit.
//
// A Component builds when it first joins a window, and again after each
// change of a notifier it depends on. Rebuilds are coalesced and run before
// GTK lays out and paints the next frame; build() updates the widgets in
// place. Builds run only while the component is in a window: one asked for
// outside (or pending when it leaves) waits until it joins one again, so
// build() always finds the scopes above it. A NotifierScope puts a change notifier above a subtree, where the
// components below find it; a dialog window finds the scopes of the window
// it is transient for.
#include <gtkmm/bin.h>
#include <sigc++/connection.h>

#include <functional>
#include <vector>

#include "toolkit/change_notifier.h"

namespace toolkit {

class Component : public Gtk::Bin {
 public:
  Component();
  ~Component() override;

  // Rebuild before the next frame (once, however often it is called).
  void markNeedsBuild();
  // Rebuild after every change of notifier; subscribing twice is one subscription.
  void dependOn(ChangeNotifier& notifier);
  // Whether the component is in a window (and so builds).
  bool shown();

 protected:
  virtual void build() = 0;

 private:
  void on_hierarchy_changed(Gtk::Widget* previous_toplevel) override;
  void rebuild();

  bool built_ = false;  // false also when a build is owed from outside a window
  sigc::connection pending_;
  std::vector<std::pair<ChangeNotifier*, ChangeNotifier::Subscription>> deps_;
};

class NotifierScope : public Gtk::Bin {
 public:
  explicit NotifierScope(ChangeNotifier& notifier);
  ChangeNotifier& notifier() { return notifier_; }

  // The nearest scope of type S above from (from itself included), or none.
  template <class S>
  static S* find(Gtk::Widget& from) {
    S* found = nullptr;
    walkUp(from, [&found](NotifierScope& scope) { return (found = dynamic_cast<S*>(&scope)) != nullptr; });
    return found;
  }

 private:
  // Offers each scope above from, nearest first, until stop returns true.
  static void walkUp(Gtk::Widget& from, const std::function<bool(NotifierScope&)>& stop);

  ChangeNotifier& notifier_;
};

}  // namespace toolkit
