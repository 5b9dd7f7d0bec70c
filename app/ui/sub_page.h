#pragma once
// The frame of a page opened over the home screen: a top bar with the back
// control and the centred title, the body below it.
#include <gtkmm.h>

#include <functional>

#include "app/ui/icons.h"

namespace tvpn::ui {

class SubPage : public Gtk::Box {
 public:
  // `back` closes the page; the body is managed by the page.
  SubPage(const Glib::ustring& title, Gtk::Widget& body, std::function<void()> back);

 protected:
  // Always height-for-width: GTK keeps the request mode it found for the
  // body's first content (a spinner), and would then measure wrapped text
  // that replaces it at its narrowest, stretching the window.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;

 private:
  Gtk::Box bar_{Gtk::ORIENTATION_HORIZONTAL};
  IconButton back_;
  Gtk::Label title_;
};

}  // namespace tvpn::ui
