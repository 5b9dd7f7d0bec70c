/*
 * Draws the glyphs as Cairo paths in grid units. paintGlyph moves and scales the grid, sets the
 * colour, calls the function for the glyph and restores the context, so line widths, caps and
 * joins don't leak to the caller. Icon centres one glyph in its allocation and keeps the
 * accessible name in step with it. IconButton wraps an Icon and runs an action on click.
 */
#include "app/ui/icons.h"

#include <cmath>
#include <utility>

namespace tvpn::ui {

namespace {

void bolt(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->move_to(14.2, 1.5);
  cr->line_to(4.8, 13.6);
  cr->line_to(11.2, 13.6);
  cr->line_to(9.6, 22.5);
  cr->line_to(19.2, 9.9);
  cr->line_to(12.8, 9.9);
  cr->close_path();
  cr->fill();
}

void back(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->set_line_width(2.2);
  cr->set_line_join(Cairo::LINE_JOIN_MITER);
  cr->move_to(20, 12);
  cr->line_to(5, 12);
  // Starts a second subpath, so no line joins the shaft to the arrow head.
  cr->move_to(11.5, 5.3);
  cr->line_to(4.8, 12);
  cr->line_to(11.5, 18.7);
  cr->stroke();
}

void chevronLeft(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Line widths are in grid units and grow with the icon: at size 48 this line is 4.8 units wide.
  cr->set_line_width(2.4);
  cr->set_line_join(Cairo::LINE_JOIN_MITER);
  cr->move_to(15.5, 4.5);
  cr->line_to(8, 12);
  cr->line_to(15.5, 19.5);
  cr->stroke();
}

// Shapes with holes are painted in a group so the holes show what lies below.
template <class Body, class Holes>
void withHoles(const Cairo::RefPtr<Cairo::Context>& cr, Body body, Holes holes) {
  // The group starts out transparent, so CLEAR wipes just what body painted; without the group it
  // would erase the surface under the icon too. Popping the group also brings back the former
  // operator, so the last paint is a normal one.
  cr->push_group();
  body();
  cr->set_operator(Cairo::OPERATOR_CLEAR);
  holes();
  cr->pop_group_to_source();
  cr->paint();
}

void gear(const Cairo::RefPtr<Cairo::Context>& cr, Colour c) {
  withHoles(
      cr,
      [&] {
        cr->set_source_rgba(c.r(), c.g(), c.b(), c.a());
        for (int i = 0; i < 8; ++i) {
          // One tooth, turned by 45 degrees per step. restore undoes the rotation but keeps the
          // path, which is not part of the saved state, so all eight teeth are filled together.
          cr->save();
          cr->translate(12, 12);
          cr->rotate(i * M_PI / 4);
          cr->rectangle(-1.9, -10.5, 3.8, 5);
          cr->restore();
        }
        cr->fill();
        // The fill before this emptied the path; otherwise arc would first draw a line from the
        // last tooth to its own start.
        cr->arc(12, 12, 7.4, 0, 2 * M_PI);
        cr->fill();
      },
      [&] {
        cr->arc(12, 12, 3.1, 0, 2 * M_PI);
        cr->fill();
      });
}

void person(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->arc(12, 7.8, 4.2, 0, 2 * M_PI);
  cr->fill();
  cr->move_to(3.8, 21);
  cr->line_to(3.8, 18.6);
  cr->curve_to(3.8, 15.2, 7.8, 13.6, 12, 13.6);
  cr->curve_to(16.2, 13.6, 20.2, 15.2, 20.2, 18.6);
  cr->line_to(20.2, 21);
  cr->close_path();
  cr->fill();
}

void shieldCheck(const Cairo::RefPtr<Cairo::Context>& cr, Colour c) {
  withHoles(
      cr,
      [&] {
        cr->set_source_rgba(c.r(), c.g(), c.b(), c.a());
        cr->move_to(12, 1.8);
        cr->line_to(20.5, 5.2);
        cr->line_to(20.5, 11.2);
        cr->curve_to(20.5, 16.4, 16.9, 20.6, 12, 22.2);
        cr->curve_to(7.1, 20.6, 3.5, 16.4, 3.5, 11.2);
        cr->line_to(3.5, 5.2);
        cr->close_path();
        cr->fill();
      },
      [&] {
        // Under CLEAR the stroke's colour doesn't matter, just its coverage: the tick is cut out
        // of the shield.
        cr->set_line_width(2.3);
        cr->move_to(7.6, 11.8);
        cr->line_to(10.7, 14.9);
        cr->line_to(16.6, 9);
        cr->stroke();
      });
}

void power(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->set_line_width(2.3);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  // Angles run clockwise from the right, so -pi/2 is the top. The arc starts 0.72 rad (about 41
  // degrees) past the top and ends as far before it, which leaves a gap for the bar.
  cr->arc(12, 13, 8, -M_PI / 2 + 0.72, 3 * M_PI / 2 - 0.72);
  cr->stroke();
  cr->move_to(12, 2.6);
  cr->line_to(12, 12);
  cr->stroke();
}

// What the glyph shows, as assistive technology names it.
const char* glyphName(Glyph glyph) {
  switch (glyph) {
    case Glyph::Bolt: return "Bolt";
    case Glyph::Back: return "Back";
    case Glyph::ChevronLeft: return "Back";
    case Glyph::Gear: return "Settings";
    case Glyph::Person: return "Account";
    case Glyph::ShieldCheck: return "Protected";
    case Glyph::Power: return "Power";
  }
  return "";
}

}  // namespace

void paintGlyph(const Cairo::RefPtr<Cairo::Context>& cr, Glyph glyph, double x, double y, double size, Colour c) {
  cr->save();
  // Moving before scaling keeps x and y in the caller's units. At size 48 the factor is 2, so grid
  // point (12, 12) lands 24 units right of x and 24 below y.
  cr->translate(x, y);
  cr->scale(size / 24, size / 24);
  cr->set_source_rgba(c.r(), c.g(), c.b(), c.a());
  switch (glyph) {
    case Glyph::Bolt: bolt(cr); break;
    case Glyph::Back: back(cr); break;
    case Glyph::ChevronLeft: chevronLeft(cr); break;
    case Glyph::Gear: gear(cr, c); break;
    case Glyph::Person: person(cr); break;
    case Glyph::ShieldCheck: shieldCheck(cr, c); break;
    case Glyph::Power: power(cr); break;
  }
  cr->restore();
}

Icon::Icon(Glyph glyph, int size, Colour colour) : glyph_(glyph), size_(size), colour_(colour) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_accessible()->set_role(Atk::ROLE_ICON);
  get_accessible()->set_name(glyphName(glyph));
}

// The size stays as constructed; just the glyph, its colour and its name change.
void Icon::setGlyph(Glyph glyph, Colour colour) {
  glyph_ = glyph;
  colour_ = colour;
  get_accessible()->set_name(glyphName(glyph));
  queue_draw();
}

bool Icon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The icon may be given more room than it asked for: 30 px for a 20 px icon gives an offset of
  // 5.
  double x = (get_allocated_width() - size_) / 2.0, y = (get_allocated_height() - size_) / 2.0;
  paintGlyph(cr, glyph_, x, y, size_, colour_);
  return true;
}

IconButton::IconButton(Glyph glyph, int size, Colour colour, const Glib::ustring& name, std::function<void()> action)
    : icon_(glyph, size, colour), action_(std::move(action)) {
  get_style_context()->add_class("icon");
  set_tooltip_text(name);
  get_accessible()->set_name(name);
  add(icon_);
  icon_.show();
}

void IconButton::on_clicked() {
  // Unlike an ActionButton, this one stays sensitive without an action and ignores the click.
  if (!action_) return;
  // The copy keeps the callable alive if the action destroys this button.
  auto action = action_;
  action();
}

}  // namespace tvpn::ui
