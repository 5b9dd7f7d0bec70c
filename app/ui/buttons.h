#pragma once
// The flat buttons: the full-width ghost button and the small text link. Both
// show their label in upper case; the label is also their accessible name.
#include <gtkmm.h>

#include <functional>

#include "app/ui/palette.h"

namespace tvpn::ui {

// A button that runs an optional action; without one it is shown but inert.
class ActionButton : public Gtk::Button {
 public:
  void setAction(std::function<void()> action);

 protected:
  explicit ActionButton(std::function<void()> action);
  void on_clicked() override;

 private:
  std::function<void()> action_;
};

class GhostButton : public ActionButton {
 public:
  GhostButton(const Glib::ustring& label, std::function<void()> action);
  void setLabel(const Glib::ustring& label);

 private:
  Gtk::Label label_;
};

class TextLink : public ActionButton {
 public:
  TextLink(const Glib::ustring& label, std::function<void()> action, Colour colour = palette::accent);
  void setLabel(const Glib::ustring& label, Colour colour);

 private:
  Gtk::Label label_;
};

// A flat button over a whole row or line; only its hover and press marks show.
class TapRow : public ActionButton {
 public:
  explicit TapRow(std::function<void()> action);
};

// A text button of a dialog's action row ("CANCEL", "SAVE").
class DialogAction : public ActionButton {
 public:
  DialogAction(const Glib::ustring& label, Colour colour, std::function<void()> action);

 private:
  Gtk::Label label_;
};

}  // namespace tvpn::ui
