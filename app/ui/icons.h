#pragma once
// The app's icon glyphs, drawn on a 24 x 24 design grid and scaled to size.
#include <gtkmm.h>

#include <functional>

#include "app/ui/palette.h"

namespace tvpn::ui {

enum class Glyph { Bolt, Back, ChevronLeft, Gear, Person, ShieldCheck, Power };

// Paints the glyph in a size x size square whose top-left corner is (x, y).
void paintGlyph(const Cairo::RefPtr<Cairo::Context>& cr, Glyph glyph, double x, double y, double size, Colour colour);

class Icon : public Gtk::DrawingArea {
 public:
  Icon(Glyph glyph, int size, Colour colour);
  void setGlyph(Glyph glyph, Colour colour);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Glyph glyph_;
  int size_;
  Colour colour_;
};

// A flat button showing one glyph; its tooltip is also its accessible name.
class IconButton : public Gtk::Button {
 public:
  IconButton(Glyph glyph, int size, Colour colour, const Glib::ustring& name, std::function<void()> action);

 protected:
  void on_clicked() override;

 private:
  Icon icon_;
  std::function<void()> action_;
};

}  // namespace tvpn::ui
