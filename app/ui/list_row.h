#pragma once
// One line of a list: leading element, title over subtitle, trailing element,
// a separator under it. With an action the whole row is one button.
#include <gtkmm.h>

#include <functional>

namespace tvpn::ui {

struct ListRowParts {
  Gtk::Widget* leading = nullptr;   // managed, optional
  Glib::ustring title;
  Glib::ustring subtitle;           // empty: no subtitle line
  Gtk::Widget* trailing = nullptr;  // managed, optional
  std::function<void()> action;     // empty: the row takes no taps
};

class ListRow : public Gtk::Box {
 public:
  explicit ListRow(ListRowParts parts);

  Gtk::Label& title() { return title_; }
  Gtk::Label& subtitle() { return subtitle_; }

 private:
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box text_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label title_;
  Gtk::Label subtitle_;
};

}  // namespace tvpn::ui
