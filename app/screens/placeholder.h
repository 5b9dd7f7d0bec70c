#pragma once
// Stands in for a phase's screen until that screen exists: the phase's name
// in the middle of the window.
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/phase.h"

namespace tvpn {

class PlaceholderScreen : public Gtk::Box {
 public:
  explicit PlaceholderScreen(Phase phase);

 private:
  Gtk::Label name_;
};

}  // namespace tvpn
