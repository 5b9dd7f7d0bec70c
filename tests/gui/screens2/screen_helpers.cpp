#include "screen_helpers.h"

#include <algorithm>
#include <functional>

namespace tvpn::testing {

namespace {

void walk(Gtk::Widget& w, const std::function<void(Gtk::Widget&)>& visit) {
  if (!w.get_visible()) return;
  visit(w);
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children()) walk(*child, visit);
  }
}

}  // namespace

std::vector<std::string> shownTexts(Gtk::Widget& w) {
  std::vector<std::string> out;
  walk(w, [&](Gtk::Widget& x) {
    if (auto* l = dynamic_cast<Gtk::Label*>(&x)) out.push_back(l->get_text());
  });
  return out;
}

Gtk::Button* buttonNamed(Gtk::Widget& w, const std::string& name) {
  Gtk::Button* found = nullptr;
  walk(w, [&](Gtk::Widget& x) {
    auto* b = dynamic_cast<Gtk::Button*>(&x);
    if (!found && b && b->get_accessible()->get_name() == name) found = b;
  });
  return found;
}

bool shows(Gtk::Widget& w, const std::string& text) {
  auto texts = shownTexts(w);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace tvpn::testing
