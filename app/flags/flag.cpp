#include "app/flags/flag.h"

namespace tvpn::flags {

Tile::Tile() {
  set_has_window(false);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_accessible()->set_role(Atk::ROLE_IMAGE);
}

void Tile::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = int(kTileWidth); }

void Tile::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = int(kTileHeight); }

void Tile::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Allocation clip(allocation.get_x() - 1, allocation.get_y() - 1, allocation.get_width() + 2,
                       allocation.get_height() + 2);
  set_clip(clip);
}

namespace {

// Named by its country code; a tile without one still needs a name.
Glib::ustring accessibleName(const std::string& code) { return code.empty() ? "Flag" : code; }

}  // namespace

Flag::Flag(const std::string& code, int) : painter_(code) { get_accessible()->set_name(accessibleName(painter_.code())); }

void Flag::setCode(const std::string& code) {
  FlagPainter next(code);
  bool repaint = next.shouldRepaint(painter_);
  painter_ = std::move(next);
  if (!repaint) return;
  get_accessible()->set_name(accessibleName(painter_.code()));
  queue_draw();
}

bool Flag::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  paintFlagTile(cr, painter_.code());
  return true;
}

FastestIcon::FastestIcon(int) { get_accessible()->set_name("Fastest"); }

bool FastestIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  paintFastestTile(cr);
  return true;
}

}  // namespace tvpn::flags
