/*
 * Tracks the open pages in a vector beside the stack's own children. Opening appends a page and
 * slides it in; closing moves pages to a second list, and they stay children of the stack until no
 * transition runs. Removal is thus reached from two places: the end of a transition, or an idle
 * call when none started.
 */
#include "app/ui/navigator.h"

namespace tvpn::ui {

namespace {
constexpr unsigned kTransitionMillis = 220;
}

Navigator::Navigator(Gtk::Widget& first) : pages_{&first} {
  set_transition_duration(kTransitionMillis);
  set_hhomogeneous(true);
  set_vhomogeneous(true);
  add(first);
  first.show();
  property_transition_running().signal_changed().connect([this] {
    // The property changes at the start of a transition too, so only the change to false removes
    // pages.
    if (!get_transition_running()) dropLeaving();
  });
}

void Navigator::push(Gtk::Widget* page) {
  pages_.push_back(page);
  add(*page);
  page->show();
  showTop(Gtk::STACK_TRANSITION_TYPE_OVER_LEFT);
}

void Navigator::pop() {
  // Keeps pages_ from becoming empty, which top() and depth() rely on.
  if (pages_.size() < 2) return;
  leaving_.push_back(pages_.back());
  pages_.pop_back();
  showTop(Gtk::STACK_TRANSITION_TYPE_UNDER_RIGHT);
}

void Navigator::popToFirst() {
  while (pages_.size() > 1) {
    leaving_.push_back(pages_.back());
    pages_.pop_back();
  }
  showTop(Gtk::STACK_TRANSITION_TYPE_UNDER_RIGHT);
}

PageStack Navigator::stack() {
  return {[this] { pop(); }, [this] { popToFirst(); }, [this](Gtk::Widget* page) { push(page); }};
}

void Navigator::showTop(Gtk::StackTransitionType transition) {
  set_transition_type(transition);
  set_visible_child(*top());
  // Without a transition (off screen, animations off) the leaving pages go
  // once idle: the click that popped them may still be running in one.
  if (!get_transition_running() && !leaving_.empty()) {
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &Navigator::dropLeavingWhenStill));
  }
}

void Navigator::dropLeavingWhenStill() {
  // Another transition may have begun before the idle call; its end then does the removal.
  if (!get_transition_running()) dropLeaving();
}

void Navigator::dropLeaving() {
  std::vector<Gtk::Widget*> gone;
  // Emptied before removing, so a nested call finds no page twice.
  gone.swap(leaving_);
  for (Gtk::Widget* page : gone) remove(*page);  // managed: removing destroys it
}

}  // namespace tvpn::ui
