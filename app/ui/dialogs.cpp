/*
 * Builds the dialog box and asks a yes-or-no question with it. dialogFrame returns a box whose
 * content and action rows are filled before it goes to Layers. confirm sends both buttons and the
 * dismissal through one shared reply, so the first answer counts and later ones are dropped.
 */
#include "app/ui/dialogs.h"

#include <memory>
#include <utility>

#include "app/ui/buttons.h"
#include "app/ui/layers.h"

namespace tvpn::ui {

namespace {

constexpr int kDialogWidth = 300;

}  // namespace

DialogFrame dialogFrame(const Glib::ustring& title, const TextStyle& titleStyle) {
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  box->get_style_context()->add_class("dialog");
  box->set_size_request(kDialogWidth, -1);
  box->get_accessible()->set_role(Atk::ROLE_DIALOG);
  box->get_accessible()->set_name(title);
  // The box's right padding is small for the text buttons' own inset; text keeps 24 px.
  auto* heading = paragraph(title, titleStyle, palette::text);
  heading->set_margin_end(12);
  box->pack_start(*heading, Gtk::PACK_SHRINK);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  content->set_margin_top(14);
  content->set_margin_end(12);
  box->pack_start(*content, Gtk::PACK_SHRINK);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  actions->set_halign(Gtk::ALIGN_END);
  actions->set_margin_top(18);
  box->pack_start(*actions, Gtk::PACK_SHRINK);
  // The box owns content and actions as managed children, so both pointers die with it.
  return {std::move(box), content, actions};
}

void confirm(Gtk::Widget& context, const ConfirmRequest& request, std::function<void(bool)> done) {
  // Exactly one answer, always from the main loop.
  auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
  // Copies of this lambda share one function through the shared_ptr. A moved-from std::function is
  // in an unspecified state, so it is set to nullptr for the test above to work on a second call.
  auto reply = [answer](bool yes) {
    if (!*answer) return;
    Glib::signal_idle().connect_once([f = std::move(*answer), yes] { f(yes); });
    *answer = nullptr;
  };
  Layers* layers = Layers::of(context);
  if (!layers) {
    reply(false);
    return;
  }
  DialogFrame frame = dialogFrame(request.title);
  frame.content->pack_start(*paragraph(request.body, type::dialogBody, palette::muted), Gtk::PACK_SHRINK);
  frame.actions->pack_start(*Gtk::make_managed<DialogAction>("Cancel", palette::muted, [layers, reply] {
    // closeModal drops the dismissal callback without running it, so the reply that follows is the
    // first one.
    layers->closeModal();
    reply(false);
  }));
  frame.actions->pack_start(*Gtk::make_managed<DialogAction>(
      request.confirmLabel, request.danger ? palette::danger : palette::accent, [layers, reply] {
        layers->closeModal();
        reply(true);
      }));
  layers->showModal(std::move(frame.box), [reply] { reply(false); });
}

}  // namespace tvpn::ui
