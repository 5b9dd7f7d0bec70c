/*
 * Translates a text style into Pango attributes, which serve both GTK labels and layouts painted
 * with Cairo. Font attributes are built apart from the colour: labels get both, while a painted
 * layout gets the font alone and takes its colour from the Cairo source. The label helpers build
 * on one another, from styling an existing label to creating a wrapped one.
 */
#include "app/ui/type.h"

#include <cmath>

namespace tvpn::ui {

Glib::ustring upper(const Glib::ustring& text) { return text.uppercase(); }

namespace {

// The attributes keep their default range, the whole text, so they need no update when the text
// changes.
Pango::AttrList fontAttributes(const TextStyle& style) {
  Pango::AttrList list;
  auto family = Pango::Attribute::create_attr_family(kFontFamily);
  list.insert(family);
  // An absolute size is in pixels, not points, and counted in Pango units: 14 becomes 14336.
  auto size = Pango::Attribute::create_attr_size_absolute(int(std::lround(style.size * PANGO_SCALE)));
  list.insert(size);
  auto weight = Pango::Attribute::create_attr_weight(Pango::Weight(style.weight));
  list.insert(weight);
  if (style.spacing != 0) {
    // Rounding to units keeps fractions of a pixel: 1.8 becomes 1843 and -0.4 becomes -410.
    auto spacing = Pango::Attribute::create_attr_letter_spacing(int(std::lround(style.spacing * PANGO_SCALE)));
    list.insert(spacing);
  }
  // The list takes ownership of the new attribute, so it is not freed here.
  if (style.lineHeight > 0) pango_attr_list_insert(list.gobj(), pango_attr_line_height_new(style.lineHeight));
  return list;
}

}  // namespace

Pango::AttrList textAttributes(const TextStyle& style, Colour colour) {
  Pango::AttrList list = fontAttributes(style);
  // Pango channels are 16 bits wide, so 1.0 becomes 65535.
  auto channel = [](double v) { return guint16(std::lround(v * 65535)); };
  auto fg = Pango::Attribute::create_attr_foreground(channel(colour.r()), channel(colour.g()), channel(colour.b()));
  list.insert(fg);
  if (colour.a() < 1) {
    auto alpha = Pango::Attribute::create_attr_foreground_alpha(channel(colour.a()));
    list.insert(alpha);
  }
  return list;
}

void setStyledText(Gtk::Label& label, const Glib::ustring& text, const TextStyle& style, Colour colour) {
  label.set_text(text);
  Pango::AttrList attributes = textAttributes(style, colour);
  label.set_attributes(attributes);
}

Gtk::Label* styledLabel(const Glib::ustring& text, const TextStyle& style, Colour colour) {
  // Managed: the container it is added to will destroy it.
  auto* label = Gtk::make_managed<Gtk::Label>();
  setStyledText(*label, text, style, colour);
  return label;
}

void wrapToWidth(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  // Breaks inside a word only when the word alone is wider than the line.
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_max_width_chars(1);  // natural width: the longest word, so wrapping follows the allocation
}

Gtk::Label* paragraph(const Glib::ustring& text, const TextStyle& style, Colour colour) {
  Gtk::Label* label = styledLabel(text, style, colour);
  wrapToWidth(*label);
  return label;
}

Glib::RefPtr<Pango::Layout> styledLayout(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::ustring& text,
                                         const TextStyle& style) {
  auto layout = Pango::Layout::create(cr);
  layout->set_text(text);
  Pango::AttrList attributes = fontAttributes(style);
  layout->set_attributes(attributes);
  return layout;
}

}  // namespace tvpn::ui
