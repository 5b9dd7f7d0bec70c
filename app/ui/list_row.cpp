#include "app/ui/list_row.h"

#include <utility>

#include "app/ui/buttons.h"
#include "app/ui/type.h"

namespace tvpn::ui {

namespace {

// The row's tap target: a flat button whose accessible name is the title.
class RowButton : public ActionButton {
 public:
  explicit RowButton(std::function<void()> action) : ActionButton(std::move(action)) {
    get_style_context()->add_class("row");
  }
};

}  // namespace

ListRow::ListRow(ListRowParts parts) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  if (parts.leading) {
    parts.leading->set_valign(Gtk::ALIGN_CENTER);
    parts.leading->set_margin_end(14);
    content_.pack_start(*parts.leading, Gtk::PACK_SHRINK);
  }
  wrapToWidth(title_);
  setStyledText(title_, parts.title, type::rowTitle, palette::text);
  text_.pack_start(title_, Gtk::PACK_SHRINK);
  if (!parts.subtitle.empty()) {
    wrapToWidth(subtitle_);
    subtitle_.set_margin_top(3);
    setStyledText(subtitle_, parts.subtitle, type::rowSubtitle, palette::muted);
    text_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  }
  text_.set_valign(Gtk::ALIGN_CENTER);
  content_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  if (parts.trailing) {
    parts.trailing->set_valign(Gtk::ALIGN_CENTER);
    parts.trailing->set_margin_start(8);
    content_.pack_end(*parts.trailing, Gtk::PACK_SHRINK);
  }
  if (parts.action) {
    auto* button = Gtk::make_managed<RowButton>(std::move(parts.action));
    button->add(content_);
    button->get_accessible()->set_name(parts.title);
    if (!parts.subtitle.empty()) button->get_accessible()->set_description(parts.subtitle);
    pack_start(*button, Gtk::PACK_SHRINK);
  } else {
    content_.get_style_context()->add_class("row");
    pack_start(content_, Gtk::PACK_SHRINK);
  }
  show_all();
}

}  // namespace tvpn::ui
