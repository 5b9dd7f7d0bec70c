#pragma once
// Modal dialogs in the window: a surface box with a title, content and a row
// of text actions at the bottom right, shown over the page through Layers.
#include <gtkmm.h>

#include <functional>
#include <memory>

#include "app/ui/type.h"

namespace tvpn::ui {

struct DialogFrame {
  std::unique_ptr<Gtk::Box> box;  // hand to Layers::showModal
  Gtk::Box* content;              // between the title and the actions
  Gtk::Box* actions;              // add DialogAction buttons here, left to right
};

DialogFrame dialogFrame(const Glib::ustring& title, const TextStyle& titleStyle = type::dialogTitle);

struct ConfirmRequest {
  Glib::ustring title;
  Glib::ustring body;
  Glib::ustring confirmLabel;
  bool danger = false;
};

// Asks in a modal dialog; `done` receives true only when the confirm button was
// pressed ("CANCEL", a click outside and Escape give false). `done` always runs
// later from the main loop, also when no window can show the dialog.
void confirm(Gtk::Widget& context, const ConfirmRequest& request, std::function<void(bool)> done);

}  // namespace tvpn::ui
