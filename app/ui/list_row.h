#pragma once
// One line of a list: leading element, title over subtitle, trailing element,
// a separator under it. With an action the whole row is one button.
#include <gtkmm.h>

#include <functional>

namespace tvpn::ui {

class ListRow : public Gtk::Box {
 public:
  // `leading` and `trailing` are managed and optional (nullptr); an empty
  // subtitle shows no second line; without an action the row takes no taps.
  ListRow(Gtk::Widget* leading, const Glib::ustring& title, const Glib::ustring& subtitle, Gtk::Widget* trailing,
          std::function<void()> action);

  Gtk::Label& title() { return title_; }
  Gtk::Label& subtitle() { return subtitle_; }

 private:
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box text_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label title_;
  Gtk::Label subtitle_;
};

}  // namespace tvpn::ui
