#include "app/screens/first_run_layout.h"

#include "app/ui/logo.h"
#include "app/ui/type.h"

namespace tvpn {

using namespace ui;

Gtk::Box* firstRunColumn(int top) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->set_margin_start(24);
  column->set_margin_end(24);
  column->set_margin_top(top);
  column->set_margin_bottom(22);
  return column;
}

void addHeader(Gtk::Box& column, const Glib::ustring& title) {
  auto* logo = Gtk::make_managed<Logo>(40);
  logo->set_halign(Gtk::ALIGN_START);
  column.pack_start(*logo, Gtk::PACK_SHRINK);
  auto* label = paragraph(upper(title), type::screenTitle, palette::text);
  label->set_margin_top(18);
  column.pack_start(*label, Gtk::PACK_SHRINK);
}

Gtk::Label& addExplanation(Gtk::Box& column, const Glib::ustring& text) {
  auto* label = paragraph(text, type::explanation, palette::muted);
  label->set_margin_top(10);
  column.pack_start(*label, Gtk::PACK_SHRINK);
  return *label;
}

void addActions(Gtk::Box& column, Gtk::Widget& mainButton, Gtk::Widget& link) {
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_vexpand(true);
  column.pack_start(*space, Gtk::PACK_EXPAND_WIDGET);
  column.pack_start(mainButton, Gtk::PACK_SHRINK);
  link.set_margin_top(4);
  link.set_halign(Gtk::ALIGN_CENTER);
  column.pack_start(link, Gtk::PACK_SHRINK);
}

}  // namespace tvpn
