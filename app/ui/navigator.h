#pragma once
// The pages a screen opens over itself, in the order they were opened. A
// pushed page slides in over the one below; a popped page slides out and is
// destroyed once it has gone. Only the top page is mapped, so pointer,
// keyboard and assistive technology reach that page alone, while the pages
// below stay alive (the home screen's timers keep running under its pages).
#include <gtkmm.h>

#include <functional>
#include <vector>

namespace tvpn::ui {

// What a page needs to move between pages, without knowing the navigator.
struct PageStack {
  std::function<void()> pop;               // closes the page on top
  std::function<void()> popToFirst;        // closes every page above the first one
  std::function<void(Gtk::Widget*)> push;  // shows a managed page on top
};

class Navigator : public Gtk::Stack {
 public:
  // `first` is the bottom page; it is never popped.
  explicit Navigator(Gtk::Widget& first);

  // `page` is managed; the navigator owns it from now on.
  void push(Gtk::Widget* page);
  void pop();
  void popToFirst();

  // Pages above the first one.
  std::size_t depth() const { return pages_.size() - 1; }
  Gtk::Widget* top() const { return pages_.back(); }
  PageStack stack();

 private:
  void showTop(Gtk::StackTransitionType transition);
  void dropLeavingWhenStill();
  void dropLeaving();

  std::vector<Gtk::Widget*> pages_;
  std::vector<Gtk::Widget*> leaving_;  // popped, still sliding out
};

}  // namespace tvpn::ui
