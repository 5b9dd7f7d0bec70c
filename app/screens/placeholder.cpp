#include "app/screens/placeholder.h"

#include <string>

namespace tvpn {

PlaceholderScreen::PlaceholderScreen(Phase phase) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  std::string name(phaseName(phase));
  name_.set_markup("<span foreground='#FFFFFF' size='x-large'>" + name + "</span>");
  name_.set_vexpand(true);
  pack_start(name_, Gtk::PACK_EXPAND_WIDGET);
  get_style_context()->add_class("placeholder-screen");
  show_all_children();
}

}  // namespace tvpn
