#pragma once
// A single-line text field that keeps showing its hint while it is empty and
// has the focus: the app's fields take the focus at once, and GTK would show
// them blank until the first key.
#include <gtkmm.h>

namespace tvpn::ui {

class TextField : public Gtk::Entry {
 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

}  // namespace tvpn::ui
