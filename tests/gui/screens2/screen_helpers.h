#pragma once
// Looking into a built screen: the labels it shows and the buttons by name.
#include <gtkmm.h>

#include <string>
#include <vector>

namespace tvpn::testing {

// Texts of every visible label below w, in tree order.
std::vector<std::string> shownTexts(Gtk::Widget& w);
// The first visible button below w whose accessible name is name, or nullptr.
Gtk::Button* buttonNamed(Gtk::Widget& w, const std::string& name);
// Whether a visible label below w shows text.
bool shows(Gtk::Widget& w, const std::string& text);

}  // namespace tvpn::testing
