#pragma once
// The root of the app's screens: exactly one full-window screen, chosen by
// the phase, cross-faded over 200 ms when the phase changes; changes within
// a phase update the screen in place.
#include <gtkmm/widget.h>

#include "app/phase.h"
#include "toolkit/animated_switcher.h"
#include "toolkit/component.h"

namespace tvpn {

// The screen shown for phase, a new managed widget.
Gtk::Widget* screenFor(Phase phase);

// `_Root` of the app's frame.
class Root : public toolkit::Component {
 public:
  Root();
  const toolkit::AnimatedSwitcher& switcher() const { return switcher_; }

 protected:
  void build() override;

 private:
  toolkit::AnimatedSwitcher switcher_;
};

}  // namespace tvpn
