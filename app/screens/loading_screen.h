#pragma once
// Start-up: a spinner while the app starts, the start error with "Try
// again", or the notice that the system service cannot be reached.
#include <gtkmm.h>

#include "toolkit/component.h"

namespace tvpn {

class LoadingScreen : public toolkit::Component {
 public:
  LoadingScreen();

 protected:
  void build() override;

 private:
  Gtk::Widget* spinner_ = nullptr;
  Gtk::Widget* serviceDown_ = nullptr;  // the notice under the spinner
  Gtk::Widget* failed_ = nullptr;       // the error and "Try again"
  Gtk::Label* error_ = nullptr;
};

}  // namespace tvpn
