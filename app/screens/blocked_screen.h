#pragma once
// The backend stopped access for this computer or account.
#include <gtkmm.h>

#include "toolkit/component.h"

namespace tvpn {

class BlockedScreen : public toolkit::Component {
 public:
  BlockedScreen();

 protected:
  void build() override;

 private:
  Gtk::Label* reason_ = nullptr;
};

}  // namespace tvpn
