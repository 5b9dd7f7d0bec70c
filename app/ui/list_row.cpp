#include "app/ui/list_row.h"

#include <utility>

#include "app/ui/buttons.h"
#include "app/ui/type.h"

namespace tvpn::ui {

ListRow::ListRow(Gtk::Widget* leading, const Glib::ustring& title, const Glib::ustring& subtitle,
                 Gtk::Widget* trailing, std::function<void()> action)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  if (leading) {
    leading->set_valign(Gtk::ALIGN_CENTER);
    leading->set_margin_end(14);
    content_.pack_start(*leading, Gtk::PACK_SHRINK);
  }
  wrapToWidth(title_);
  setStyledText(title_, title, type::rowTitle, palette::text);
  text_.pack_start(title_, Gtk::PACK_SHRINK);
  if (!subtitle.empty()) {
    wrapToWidth(subtitle_);
    subtitle_.set_margin_top(3);
    setStyledText(subtitle_, subtitle, type::rowSubtitle, palette::muted);
    text_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  }
  text_.set_valign(Gtk::ALIGN_CENTER);
  content_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  if (trailing) {
    // A switch is named by the row it sits in, for assistive technology.
    if (dynamic_cast<Gtk::Switch*>(trailing)) trailing->get_accessible()->set_name(title);
    trailing->set_valign(Gtk::ALIGN_CENTER);
    trailing->set_margin_start(8);
    content_.pack_end(*trailing, Gtk::PACK_SHRINK);
  }
  // The insets and the separator belong to the content, so a hover mark
  // over the whole row leaves them as they are.
  content_.get_style_context()->add_class("row");
  if (action) {
    auto* button = Gtk::make_managed<TapRow>(std::move(action));
    button->add(content_);
    button->get_accessible()->set_name(title);
    if (!subtitle.empty()) button->get_accessible()->set_description(subtitle);
    pack_start(*button, Gtk::PACK_SHRINK);
  } else {
    pack_start(content_, Gtk::PACK_SHRINK);
  }
  show_all();
}

}  // namespace tvpn::ui
