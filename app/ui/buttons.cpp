/*
 * Puts every button here on one base that owns the click action, so the subclasses add just a
 * style class and, where they have text, a label child. Whether an action is stored also decides
 * whether the button can be pressed.
 */
#include "app/ui/buttons.h"

#include <utility>

#include "app/ui/type.h"

namespace tvpn::ui {

ActionButton::ActionButton(std::function<void()> action) { setAction(std::move(action)); }

// May be called again at any time: an empty function disables the button, a callable one enables
// it.
void ActionButton::setAction(std::function<void()> action) {
  action_ = std::move(action);
  set_sensitive(bool(action_));
}

void ActionButton::on_clicked() {
  // Calling an empty std::function would throw bad_function_call.
  if (!action_) return;
  auto action = action_;  // the action may rebuild the screen that holds this button
  action();
}

GhostButton::GhostButton(const Glib::ustring& label, std::function<void()> action) : ActionButton(std::move(action)) {
  get_style_context()->add_class("ghost");
  set_size_request(-1, 48);
  set_hexpand(true);
  // Lets a long label shrink with an ellipsis instead of widening the button.
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  add(label_);
  label_.show();
  setLabel(label);
}

void GhostButton::setLabel(const Glib::ustring& label) {
  setStyledText(label_, upper(label), type::ghostButtonLabel, palette::text);
}

TextLink::TextLink(const Glib::ustring& label, std::function<void()> action, Colour colour)
    : ActionButton(std::move(action)) {
  get_style_context()->add_class("text-link");
  set_halign(Gtk::ALIGN_CENTER);
  add(label_);
  label_.show();
  setLabel(label, colour);
}

void TextLink::setLabel(const Glib::ustring& label, Colour colour) {
  setStyledText(label_, upper(label), type::textLinkLabel, colour);
}

// Starts without a child; ListRow adds the row's content afterwards.
TapRow::TapRow(std::function<void()> action) : ActionButton(std::move(action)) {
  get_style_context()->add_class("tap");
}

DialogAction::DialogAction(const Glib::ustring& label, Colour colour, std::function<void()> action)
    : ActionButton(std::move(action)) {
  get_style_context()->add_class("dialog-action");
  add(label_);
  label_.show();
  setStyledText(label_, upper(label), type::dialogAction, colour);
}

}  // namespace tvpn::ui
