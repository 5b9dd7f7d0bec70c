#pragma once
// The flag tile of a location and the "Fastest" tile, both 30 x 20.
#include <gtkmm.h>

#include <string>

#include "app/flags/flag_painter.h"

namespace tvpn::flags {

// A tile that draws itself and the one-pixel rim just outside its allocation.
class Tile : public Gtk::Widget {
 protected:
  Tile();
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
};

class Flag : public Tile {
 public:
  // Every use passes 30: the tile is drawn 30 x 20 whatever the size.
  explicit Flag(const std::string& code, int size = 30);

  // Repaints only when the code (in upper case) differs.
  void setCode(const std::string& code);
  const std::string& code() const { return painter_.code(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  FlagPainter painter_;
};

class FastestIcon : public Tile {
 public:
  explicit FastestIcon(int size = 30);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

}  // namespace tvpn::flags
