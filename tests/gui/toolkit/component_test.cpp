#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

#include "tests/main_loop.h"
#include "toolkit/animated_switcher.h"
#include "toolkit/component.h"

namespace toolkit {
namespace {

struct Counter : ChangeNotifier {
  int value = 0;
  void bump() {
    value++;
    notify();
  }
};

class CounterScope : public NotifierScope {
 public:
  explicit CounterScope(Counter& c) : NotifierScope(c) {}
};

// Shows the counter; subscribes through its scope like a screen would.
class CounterView : public Component {
 public:
  explicit CounterView(bool subscribe) : subscribe_(subscribe) { add(label_); }
  int builds = 0;
  Gtk::Label label_;

 protected:
  void build() override {
    builds++;
    auto* scope = NotifierScope::find<CounterScope>(*this);
    ASSERT_NE(scope, nullptr);
    if (subscribe_) dependOn(scope->notifier());
    label_.set_text(std::to_string(static_cast<Counter&>(scope->notifier()).value));
  }

 private:
  bool subscribe_;
};

TEST(Component, BuildsOnJoiningAWindowAndOncePerBurstOfChanges) {
  Counter counter;
  Gtk::Window window;
  CounterScope scope(counter);
  CounterView subscribed(true), reader(false);
  Gtk::Box box;
  box.add(subscribed);
  box.add(reader);
  scope.add(box);
  EXPECT_EQ(subscribed.builds, 0);  // not in a window yet
  window.add(scope);
  EXPECT_EQ(subscribed.builds, 1);
  EXPECT_EQ(reader.builds, 1);

  counter.bump();
  counter.bump();
  counter.bump();
  EXPECT_EQ(subscribed.builds, 1);  // coalesced, before the next frame
  spinUntil([&] { return subscribed.builds > 1; });
  spinFor(50);
  EXPECT_EQ(subscribed.builds, 2);
  EXPECT_EQ(subscribed.label_.get_text(), "3");
  EXPECT_EQ(reader.builds, 1);  // read without subscribing
}

TEST(Component, DestroyedComponentIsNotRebuilt) {
  Counter counter;
  Gtk::Window window;
  CounterScope scope(counter);
  window.add(scope);
  auto* view = new CounterView(true);
  scope.add(*view);
  counter.bump();  // a rebuild is pending...
  delete view;     // ...and dies with the component
  counter.bump();
  spinFor(50);
  SUCCEED();
}

TEST(Component, BuildsOnlyInAWindowAndCatchesUpWhenItReturns) {
  Counter counter;
  Gtk::Window window;
  CounterScope scope(counter);
  window.add(scope);
  CounterView view(true);
  scope.add(view);
  ASSERT_EQ(view.builds, 1);
  counter.bump();  // a rebuild is pending...
  scope.remove();  // ...when the view leaves the window: it must not run there
  counter.bump();
  spinFor(50);
  EXPECT_EQ(view.builds, 1);
  scope.add(view);  // back in the window: the missed changes show at once
  EXPECT_EQ(view.builds, 2);
  EXPECT_EQ(view.label_.get_text(), "2");
  spinFor(50);
  EXPECT_EQ(view.builds, 2);
}

TEST(NotifierScope, FoundFromADialogThroughItsParentWindow) {
  Counter counter;
  Gtk::Window main;
  CounterScope scope(counter);
  main.add(scope);
  Gtk::Window dialog;
  dialog.set_transient_for(main);
  Gtk::Label inside;
  dialog.add(inside);
  EXPECT_EQ(NotifierScope::find<CounterScope>(inside), &scope);
  Gtk::Label alone;
  EXPECT_EQ(NotifierScope::find<CounterScope>(alone), nullptr);
}

TEST(AnimatedSwitcher, CrossFadesLinearlyOnlyWhenTheKeyChanges) {
  Gtk::Window window;
  window.set_default_size(200, 200);
  AnimatedSwitcher switcher(std::chrono::milliseconds(200));
  window.add(switcher);
  int made = 0;
  auto make = [&made] {
    made++;
    return Gtk::manage(new Gtk::Label("screen"));
  };
  switcher.switchTo(0, make);  // the first child appears without a fade
  window.show_all();
  ASSERT_TRUE(spinUntil([&] { return window.get_mapped(); }));
  EXPECT_EQ(switcher.outgoing(), nullptr);
  Gtk::Widget* first = switcher.current();

  switcher.switchTo(0, make);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(switcher.current(), first);

  switcher.switchTo(1, make);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(switcher.outgoing(), first);
  EXPECT_FALSE(first->get_sensitive());
  // Throughout the fade the two opacities are complementary: one linear
  // curve, the new child in and the old one out.
  double worst = 0;
  EXPECT_TRUE(spinUntil(
      [&] {
        if (!switcher.outgoing()) return true;
        worst = std::max(worst, std::abs(switcher.current()->get_opacity() + switcher.outgoing()->get_opacity() - 1));
        return false;
      },
      3000));
  EXPECT_LT(worst, 0.01);
  EXPECT_DOUBLE_EQ(switcher.current()->get_opacity(), 1.0);
  EXPECT_EQ(switcher.get_children().size(), 2u);  // the base and the one child
}

TEST(AnimatedSwitcher, AChildCoversTheSwitcherEvenWithWrappedText) {
  Gtk::Window window;
  window.set_default_size(200, 200);
  AnimatedSwitcher switcher(std::chrono::milliseconds(0));
  window.add(switcher);
  // At its narrowest this label is one word per line, far taller than 200.
  switcher.switchTo(0, [] {
    auto* text = Gtk::manage(new Gtk::Label("word word word word word word word word word word word word"));
    text->set_line_wrap(true);
    text->set_max_width_chars(1);
    return text;
  });
  window.show_all();
  ASSERT_TRUE(spinUntil([&] { return window.get_mapped() && switcher.get_allocated_height() > 1; }));
  spinFor(50);
  EXPECT_EQ(switcher.current()->get_allocated_height(), switcher.get_allocated_height());
  EXPECT_LE(switcher.get_allocated_height(), 200);
}

TEST(AnimatedSwitcher, AFadeEndsWhenTheSwitcherLeavesTheScreen) {
  Gtk::Window window;
  AnimatedSwitcher switcher(std::chrono::milliseconds(200));
  window.add(switcher);
  switcher.switchTo(0, [] { return Gtk::manage(new Gtk::Label("a")); });
  window.show_all();
  ASSERT_TRUE(spinUntil([&] { return window.get_mapped(); }));
  switcher.switchTo(1, [] { return Gtk::manage(new Gtk::Label("b")); });
  ASSERT_NE(switcher.outgoing(), nullptr);
  window.hide();
  EXPECT_EQ(switcher.outgoing(), nullptr);
  EXPECT_DOUBLE_EQ(switcher.current()->get_opacity(), 1.0);
}

TEST(AnimatedSwitcher, SwitchesAtOnceWhenNotOnScreen) {
  AnimatedSwitcher switcher(std::chrono::milliseconds(200));
  switcher.switchTo(0, [] { return Gtk::manage(new Gtk::Label("a")); });
  switcher.switchTo(1, [] { return Gtk::manage(new Gtk::Label("b")); });
  EXPECT_EQ(switcher.outgoing(), nullptr);
  EXPECT_EQ(switcher.currentKey(), 1);
}

}  // namespace
}  // namespace toolkit
