#include "app/ui/text_field.h"

#include "app/ui/palette.h"

namespace tvpn::ui {

bool TextField::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  bool done = Gtk::Entry::on_draw(cr);
  Glib::ustring hint = get_placeholder_text();
  if (!has_focus() || get_text_length() > 0 || hint.empty()) return done;
  auto layout = create_pango_layout(hint);
  Pango::AttrList attributes = get_attributes();
  auto muted = Pango::Attribute::create_attr_foreground(guint16(palette::muted.r() * 65535),
                                                        guint16(palette::muted.g() * 65535),
                                                        guint16(palette::muted.b() * 65535));
  attributes.change(muted);
  layout->set_attributes(attributes);
  // Where GTK would put it unfocused: the text area, aligned like the text,
  // on the line the (empty) text lies on.
  Gdk::Rectangle area = get_text_area();
  int x = 0, y = 0, width = 0, height = 0;
  get_layout_offsets(x, y);
  layout->get_pixel_size(width, height);
  cr->move_to(area.get_x() + (area.get_width() - width) * get_alignment(), y);
  layout->show_in_cairo_context(cr);
  return done;
}

}  // namespace tvpn::ui
