#pragma once
// The column the first-run screens share: inset 24 px at the sides and 22 px
// below, the content at the top and the actions at the bottom.
#include <gtkmm.h>

namespace tvpn {

// A managed vertical box with the screen's insets; top differs per screen.
Gtk::Box* firstRunColumn(int top);
// The logo at size 40 and the screen's title under it.
void addHeader(Gtk::Box& column, const Glib::ustring& title);
// Flexible space, the main button, and 4 px below it the centred link.
void addActions(Gtk::Box& column, Gtk::Widget& mainButton, Gtk::Widget& link);
// The explanation style paragraph, in muted, spaced under what is above.
Gtk::Label& addExplanation(Gtk::Box& column, const Glib::ustring& text);

}  // namespace tvpn
