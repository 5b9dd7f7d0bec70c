#pragma once
// The voucher dialog: a code field, "CANCEL" and "REDEEM". While the code is
// being redeemed the dialog is busy; a refused code shows its message under
// the field and keeps the text, an accepted one closes the dialog.
#include <gtkmm.h>

namespace tvpn {

// Opens the dialog over the window that holds `context`; an accepted code is
// announced with a notice while `context` is still shown.
void showRedeem(Gtk::Widget& context);

}  // namespace tvpn
