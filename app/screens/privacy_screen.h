#pragma once
// First run: what the app records, accepted once with "I understand".
#include <gtkmm.h>

namespace tvpn {

class PrivacyScreen : public Gtk::Box {
 public:
  PrivacyScreen();

 private:
  // One statement: a mark and its text.
  Gtk::Widget* _line(const Glib::ustring& mark, const Glib::ustring& text);
};

}  // namespace tvpn
