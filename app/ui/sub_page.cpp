/*
 * Builds the page once in its constructor: the bar with the back button and the upper-case title
 * goes on top, and the caller's body takes the height that is left.
 */
#include "app/ui/sub_page.h"

#include <utility>

#include "app/ui/type.h"

namespace tvpn::ui {

SubPage::SubPage(const Glib::ustring& title, Gtk::Widget& body, std::function<void()> back)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), back_(Glyph::Back, 24, palette::muted, "Back", std::move(back)) {
  get_style_context()->add_class("page");
  bar_.get_style_context()->add_class("top-bar");
  // The width stays natural; 56 is a minimum height, so taller content can still grow the bar.
  bar_.set_size_request(-1, 56);
  back_.set_valign(Gtk::ALIGN_CENTER);
  back_.set_margin_start(4);
  bar_.pack_start(back_, Gtk::PACK_SHRINK);
  setStyledText(title_, upper(title), type::subPageTitle, palette::text);
  title_.get_accessible()->set_role(Atk::ROLE_HEADING);
  // The centre widget is centred in the whole bar, not in the space beside the button.
  bar_.set_center_widget(title_);
  pack_start(bar_, Gtk::PACK_SHRINK);
  body.set_vexpand(true);
  pack_start(body, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

Gtk::SizeRequestMode SubPage::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

}  // namespace tvpn::ui
