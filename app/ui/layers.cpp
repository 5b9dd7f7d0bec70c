/*
 * Stacks page, snack bar and dialog in one overlay and decides which of them takes input. For
 * notices, presentToast reveals the text and starts a timer, the timer hides it, and
 * onToastRevealed then shows a message that had to wait. For dialogs, showModal blocks the page
 * and hooks the window's keys, and closeModal undoes both. dismissModal adds the owner's callback
 * to that for outside clicks, Escape and a replacing dialog.
 */
#include "app/ui/layers.h"

#include <utility>

#include "app/ui/type.h"

namespace tvpn::ui {

namespace {

constexpr unsigned kToastMillis = 4000;
constexpr unsigned kToastTransitionMillis = 150;

// Whether a press, in screen coordinates, lies on the widget.
bool inside(Gtk::Widget& widget, const GdkEventButton& event) {
  auto window = widget.get_toplevel()->get_window();
  if (!window) return false;
  int ox = 0, oy = 0, wx = 0, wy = 0;
  window->get_origin(ox, oy);
  if (!widget.translate_coordinates(*widget.get_toplevel(), 0, 0, wx, wy)) return false;
  // The event's own x and y are relative to whichever window got the press, so screen coordinates
  // are used. A press at 500 with the window at 300 and the widget at 150 inside it gives 50.
  double x = event.x_root - ox - wx, y = event.y_root - oy - wy;
  return x >= 0 && y >= 0 && x < widget.get_allocated_width() && y < widget.get_allocated_height();
}

}  // namespace

Layers::Layers() {
  set_size_request(kWindowWidth, -1);
  wrapToWidth(toastText_);
  setStyledText(toastText_, "", TextStyle{14, 700}, palette::text);
  toastBox_.get_style_context()->add_class("snackbar");
  toastBox_.pack_start(toastText_, Gtk::PACK_EXPAND_WIDGET);
  toast_.add(toastBox_);
  toast_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  toast_.set_transition_duration(kToastTransitionMillis);
  toast_.set_valign(Gtk::ALIGN_END);
  toast_.set_halign(Gtk::ALIGN_FILL);
  toast_.set_reveal_child(false);
  // child_revealed changes when a slide has finished, whereas reveal_child flips as soon as it is
  // set.
  toast_.property_child_revealed().signal_changed().connect(sigc::mem_fun(*this, &Layers::onToastRevealed));
  toast_.get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
  add_overlay(toast_);
  // Clicks on the snack bar's area reach the page below.
  set_overlay_pass_through(toast_, true);
  toast_.show_all();

  barrier_.get_style_context()->add_class("scrim");
  barrier_.set_visible_window(true);
  barrier_.signal_button_press_event().connect(sigc::mem_fun(*this, &Layers::onBarrierPress));
  barrier_.set_no_show_all(true);  // shown only with a dialog, whatever show_all() says
  // Added after the toast, so it lies above it.
  add_overlay(barrier_);
  // The barrier covers the window exactly. Left to GtkOverlay it would be as
  // tall as its own minimum, measured with wrapped texts at their narrowest,
  // and the dialog centred in it would sit too low.
  signal_get_child_position().connect(
      [this](Gtk::Widget* child, Gdk::Rectangle& area) {
        // False leaves the toast to GtkOverlay's own placement. The handler is connected ahead of
        // the default one, so returning true settles the barrier's area.
        if (child != &barrier_) return false;
        area = Gdk::Rectangle(0, 0, get_allocated_width(), get_allocated_height());
        return true;
      },
      false);
}

Layers::~Layers() {
  keys_.disconnect();
  // The timer's lambda holds a bare `this` and would fire on a destroyed object.
  toastTimer_.disconnect();
  // The dialog belongs to modal_, not to the barrier, so it is taken out before either is
  // destroyed.
  if (modal_) barrier_.remove();
}

void Layers::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Overlay::get_preferred_width_vfunc(minimum, natural);
  natural = minimum;
}

bool Layers::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->set_source_rgb(palette::background.r(), palette::background.g(), palette::background.b());
  cr->paint();
  return Gtk::Overlay::on_draw(cr);
}

Layers* Layers::of(Gtk::Widget& widget) {
  // The search starts at the widget itself, so a Layers finds itself.
  for (Gtk::Widget* w = &widget; w; w = w->get_parent())
    if (auto* layers = dynamic_cast<Layers*>(w)) return layers;
  return nullptr;
}

void Layers::setPage(Gtk::Widget& page) {
  if (page_) remove();
  page_ = &page;
  add(page);
  // A page put in while a dialog shows starts blocked; closeModal unblocks it.
  page.set_sensitive(!modal_);
  page.show();
}

bool Layers::toastShown() const { return toast_.get_reveal_child(); }

void Layers::showToast(const Glib::ustring& message) {
  // Still false during the slide-in, so a message arriving then replaces the text at once. Still
  // true during the slide-out, when a further message overwrites the waiting one and the latest
  // wins.
  if (toast_.get_child_revealed()) {
    // Let the shown notice leave first; the new one follows when it is gone.
    pendingToast_ = message;
    hasPending_ = true;
    toastTimer_.disconnect();
    toast_.set_reveal_child(false);
    return;
  }
  presentToast(message);
}

void Layers::presentToast(const Glib::ustring& message) {
  toastText_.set_text(message);
  toast_.get_accessible()->set_name(message);
  toast_.set_reveal_child(true);
  // An older timer would hide the new message too early.
  toastTimer_.disconnect();
  // The 4150 ms include the slide-in of 150 ms, so the full notice stands for 4 seconds. Returning
  // false makes the timer fire once.
  toastTimer_ = Glib::signal_timeout().connect(
      [this] {
        toast_.set_reveal_child(false);
        return false;
      },
      kToastMillis + kToastTransitionMillis);
}

void Layers::onToastRevealed() {
  // Runs after slides in both directions; just a finished slide-out with a message waiting goes
  // on.
  if (toast_.get_child_revealed() || !hasPending_) return;
  hasPending_ = false;
  presentToast(pendingToast_);
}

void Layers::showModal(std::unique_ptr<Gtk::Widget> dialog, std::function<void()> dismissed) {
  if (modal_) dismissModal();  // one dialog at a time; the one shown answers as dismissed
  modal_ = std::move(dialog);
  dismissed_ = std::move(dismissed);
  modal_->set_halign(Gtk::ALIGN_CENTER);
  modal_->set_valign(Gtk::ALIGN_CENTER);
  barrier_.add(*modal_);
  if (page_) {
    // Kept so that closing the dialog doesn't enable a page that was disabled before.
    pageWasSensitive_ = page_->get_sensitive();
    page_->set_sensitive(false);
  }
  modal_->show_all();
  barrier_.show();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    // Connected ahead of the window's default handler, so Escape is seen before the focused widget
    // gets the key.
    keys_ = window->signal_key_press_event().connect(sigc::mem_fun(*this, &Layers::onKey), false);
    // Focus moves to the dialog's first focusable widget. If it has none, the focus is cleared so
    // that it doesn't stay on the page.
    if (!modal_->child_focus(Gtk::DIR_TAB_FORWARD)) window->unset_focus();
  }
}

// Does nothing without a dialog. Moving modal_ out empties it, so modalShown() turns false at once
// although the widget lives on until idle. The shared_ptr makes the idle lambda copyable, which a
// unique_ptr capture would not.
void Layers::closeModal() {
  if (!modal_) return;
  keys_.disconnect();
  dismissed_ = nullptr;
  barrier_.remove();
  barrier_.hide();
  if (page_) page_->set_sensitive(pageWasSensitive_);
  // Destroyed once idle: the click that closes the dialog is still being handled.
  Glib::signal_idle().connect_once([dead = std::shared_ptr<Gtk::Widget>(std::move(modal_))] {});
}

void Layers::dismissModal() {
  // Taken out first because closeModal clears it, and run last so that the callback may open
  // another dialog.
  auto dismissed = std::move(dismissed_);
  closeModal();
  if (dismissed) dismissed();
}

bool Layers::onBarrierPress(GdkEventButton* event) {
  // A double click also sends an event of another type, which is ignored here.
  if (modal_ && event->type == GDK_BUTTON_PRESS && !inside(*modal_, *event)) dismissModal();
  return true;  // the barrier swallows every click
}

bool Layers::onKey(GdkEventKey* event) {
  if (event->keyval != GDK_KEY_Escape) return false;
  dismissModal();
  return true;
}

void toast(Gtk::Widget& context, const Glib::ustring& message) {
  // Without a Layers above the widget the message is dropped.
  if (auto* layers = Layers::of(context)) layers->showToast(message);
}

}  // namespace tvpn::ui
