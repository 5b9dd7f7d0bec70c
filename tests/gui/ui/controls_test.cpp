// The shared controls in a real window on a real X display, driven with real
// pointer and key input.
#include <gtest/gtest.h>

#include "app/ui/buttons.h"
#include "app/ui/dialogs.h"
#include "app/ui/list_row.h"
#include "app/ui/main_button.h"
#include "app/ui/open_url.h"
#include "app/ui/sub_page.h"
#include "app/ui/theme.h"
#include "gui_fixture.h"

namespace tvpn::ui {
namespace {

using testing::click;
using testing::clickCentre;
using testing::key;
using testing::pump;
using testing::TestWindow;
using testing::waitFor;

// Role and name are read through the accessibility object, so the tests check what a screen reader
// is told, not the widget's class.
std::string roleOf(Gtk::Widget& w) { return atk_role_get_name(atk_object_get_role(w.get_accessible()->gobj())); }
std::string nameOf(Gtk::Widget& w) { return w.get_accessible()->get_name(); }

TEST(Theme, ParsesWithoutAnyError) {
  EXPECT_TRUE(testing::themeStatus().ok()) << testing::themeStatus().error().message;
  // The theme alone has just parsed, so an error here comes from the added rule. The message has
  // to name the rejected property.
  auto broken = parseCss(buildTheme() + "label { text-transform: uppercase; }");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().message.find("text-transform"), std::string::npos) << broken.error().message;
}

TEST(Theme, PaintsTheWindowDeepGreen) {
  Gtk::Box page;
  // Declared after its content, so the window is destroyed first; the other tests keep the same
  // order.
  TestWindow w(page);
  Gdk::RGBA bg = w.window.get_style_context()->get_background_color();
  // Channels run from 0 to 1 and are scaled to 0 to 255, giving 24, 37 and 20; the margin of 1
  // absorbs rounding.
  EXPECT_NEAR(bg.get_red() * 255, 0x18, 1);
  EXPECT_NEAR(bg.get_green() * 255, 0x25, 1);
  EXPECT_NEAR(bg.get_blue() * 255, 0x14, 1);
}

// The button is declared last, so it is destroyed before the box that shows it and the counter its
// action changes. The action captures this, so the struct must stay where it was built.
struct MainButtonPage {
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL};
  int taps = 0;
  MainButton button{"Connect", [this] { ++taps; }};
  MainButtonPage() {
    box.set_border_width(20);
    box.pack_start(button, Gtk::PACK_SHRINK);
  }
};

TEST(MainButton, TapRunsTheActionButNotInTheCutCorner) {
  MainButtonPage p;
  TestWindow w(p.box);
  // The caller passes "Connect"; both the drawn label and the accessible name are in capitals.
  EXPECT_EQ(p.button.shownLabel(), "CONNECT");
  EXPECT_EQ(nameOf(p.button), "CONNECT");
  EXPECT_EQ(roleOf(p.button), "push button");
  // Sizes are known only after TestWindow has laid out the button.
  int bw = p.button.get_allocated_width(), bh = p.button.get_allocated_height();
  EXPECT_EQ(bh, kMainButtonHeight);
  click(p.button, bw - 3, bh - 3);  // inside the cut triangle
  // Both points are measured from the bottom right corner, (3, 3) and (8, 4) pixels in, and lie
  // within the cut. The pump afterwards gives a wrongly accepted click time to be counted.
  click(p.button, bw - 8, bh - 4);
  pump(100);
  EXPECT_EQ(p.taps, 0);
  // Same x as the first click but near the top, which shows that the cut takes away only the
  // bottom of that edge.
  click(p.button, bw - 3, 8);  // right edge, above the cut
  EXPECT_TRUE(waitFor([&] { return p.taps == 1; }));
  clickCentre(p.button);
  EXPECT_TRUE(waitFor([&] { return p.taps == 2; }));
}

TEST(MainButton, BusyIgnoresTaps) {
  MainButtonPage p;
  // Set before the window exists, so the busy state has to survive being shown.
  p.button.setBusy(true);
  TestWindow w(p.box);
  clickCentre(p.button);
  pump(100);
  EXPECT_EQ(p.taps, 0);
  // The same click now counts, which shows that the earlier one was refused for being busy and did
  // not simply miss.
  p.button.setBusy(false);
  clickCentre(p.button);
  EXPECT_TRUE(waitFor([&] { return p.taps == 1; }));
}

TEST(TextLink, WithoutActionIsShownAndInert) {
  Gtk::Box page{Gtk::ORIENTATION_VERTICAL};
  int taps = 0;
  // A null action makes the link insensitive but keeps it visible, as a countdown text needs.
  TextLink inert("New code in 0:42", nullptr, palette::muted);
  TextLink live("Send a new code", [&] { ++taps; });
  // Adds 10 where the live link adds 1, so the final 11 proves one tap on each and none on the
  // inert link.
  GhostButton ghost("I have a code", [&] { taps += 10; });
  page.pack_start(inert, Gtk::PACK_SHRINK);
  page.pack_start(live, Gtk::PACK_SHRINK);
  page.pack_start(ghost, Gtk::PACK_SHRINK);
  TestWindow w(page);
  EXPECT_EQ(nameOf(inert), "NEW CODE IN 0:42");
  EXPECT_TRUE(inert.get_mapped());
  // A mapped widget could still be squeezed to nothing, so the width is checked as well.
  EXPECT_GT(inert.get_allocated_width(), 40);
  EXPECT_FALSE(inert.is_sensitive());
  clickCentre(inert);
  pump(100);
  EXPECT_EQ(taps, 0);
  clickCentre(live);
  EXPECT_TRUE(waitFor([&] { return taps == 1; }));
  EXPECT_EQ(nameOf(ghost), "I HAVE A CODE");
  EXPECT_EQ(roleOf(ghost), "push button");
  EXPECT_EQ(ghost.get_allocated_height(), 48);
  clickCentre(ghost);
  EXPECT_TRUE(waitFor([&] { return taps == 11; }));
}

TEST(ListRow, RowWithActionIsOneButtonNamedByItsTitle) {
  Gtk::Box page{Gtk::ORIENTATION_VERTICAL};
  int taps = 0;
  // The last argument decides the structure: with an action the row's first child is a button,
  // without one it is not.
  ListRow tappable(nullptr, "Fastest", "Auto", nullptr, [&] { ++taps; });
  ListRow plain(nullptr, "Laptop", "Seen today", nullptr, nullptr);
  // Managed, so the container it is placed in owns it; the pointer is valid while the row lives.
  auto* toggle = Gtk::make_managed<Gtk::Switch>();
  ListRow setting(nullptr, "Open at login", "", toggle, nullptr);
  page.pack_start(tappable, Gtk::PACK_SHRINK);
  page.pack_start(plain, Gtk::PACK_SHRINK);
  page.pack_start(setting, Gtk::PACK_SHRINK);
  TestWindow w(page);
  auto* button = dynamic_cast<Gtk::Button*>(tappable.get_children().at(0));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(nameOf(*button), "Fastest");
  EXPECT_EQ(roleOf(*button), "push button");
  EXPECT_EQ(dynamic_cast<Gtk::Button*>(plain.get_children().at(0)), nullptr);
  // The switch has no text of its own and takes its accessible name from the row's title.
  EXPECT_EQ(nameOf(*toggle), "Open at login");
  EXPECT_EQ(roleOf(*toggle), "toggle button");
  // Ten pixels from the right edge, away from the title, to show that the button spans the row.
  click(tappable, tappable.get_allocated_width() - 10, tappable.get_allocated_height() / 2.0);
  EXPECT_TRUE(waitFor([&] { return taps == 1; }));
}

TEST(SubPage, BackControlClosesThePage) {
  int backs = 0;
  auto* body = Gtk::make_managed<Gtk::Label>("body");
  SubPage page("Settings", *body, [&] { ++backs; });
  TestWindow w(page);
  // The test depends on the layout: the bar is the page's first child and the back button the
  // bar's first. at(0) throws if a level is empty.
  auto children = page.get_children();
  auto* bar = dynamic_cast<Gtk::Box*>(children.at(0));
  ASSERT_NE(bar, nullptr);
  auto* back = dynamic_cast<Gtk::Button*>(bar->get_children().at(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(nameOf(*back), "Back");
  clickCentre(*back);
  EXPECT_TRUE(waitFor([&] { return backs == 1; }));
}

// A page with a button that asks; the answer is recorded.
struct ConfirmPage {
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL};
  // A counter and not a flag, so that a dialog answering twice is noticed.
  int answers = 0;
  bool last = false;
  int pageTaps = 0;
  GhostButton below{"Below", [this] { ++pageTaps; }};
  ConfirmPage() { box.pack_end(below, Gtk::PACK_SHRINK); }
  // Returns before the user has answered. The callback captures this, so the page has to outlive
  // the dialog.
  void ask(bool danger = false) {
    confirm(box, {"Lockdown mode", "No internet at all.", "Turn on", danger}, [this](bool yes) {
      ++answers;
      last = yes;
    });
  }
};

// Depth-first search for a button by accessible name, returning the first match or null. Names are
// compared exactly, so a button made with "Turn on" is found as "TURN ON".
Gtk::Button* actionNamed(Gtk::Widget& root, const std::string& name) {
  if (auto* button = dynamic_cast<Gtk::Button*>(&root); button && nameOf(*button) == name) return button;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children())
      if (auto* found = actionNamed(*child, name)) return found;
  return nullptr;
}

TEST(Confirm, OnlyTheConfirmButtonYieldsTrue) {
  ConfirmPage p;
  TestWindow w(p.box);
  enum class Close { Confirm, Cancel, Outside, Escape };
  // Runs through the four ways to leave the dialog, each expected to give exactly one answer: true
  // for Confirm, false for the other three.
  for (Close how : {Close::Confirm, Close::Cancel, Close::Outside, Close::Escape}) {
    int before = p.answers;
    p.ask();
    ASSERT_TRUE(waitFor([&] { return w.layers.modalShown(); }));
    // Fetched again in each round, since each ask() brings up a new dialog.
    Gtk::Widget& dialog = *w.layers.modal();
    pump(50);
    EXPECT_FALSE(p.below.is_sensitive()) << "the page below is inert while the dialog shows";
    switch (how) {
      case Close::Confirm: clickCentre(*actionNamed(dialog, "TURN ON")); break;
      case Close::Cancel: clickCentre(*actionNamed(dialog, "CANCEL")); break;
      // Aims at the page's own button, so a click that got through the barrier would raise
      // pageTaps, which is checked after the loop.
      case Close::Outside: clickCentre(p.below); break;  // on the barrier, over a page button
      case Close::Escape: key("Escape"); break;
    }
    ASSERT_TRUE(waitFor([&] { return p.answers == before + 1; })) << int(how);
    EXPECT_EQ(p.last, how == Close::Confirm) << int(how);
    EXPECT_FALSE(w.layers.modalShown());
    EXPECT_TRUE(p.below.is_sensitive());
  }
  EXPECT_EQ(p.pageTaps, 0) << "the click outside reached the page";
  // A click on the dialog's own text keeps it open.
  p.ask();
  ASSERT_TRUE(waitFor([&] { return w.layers.modalShown(); }));
  click(*w.layers.modal(), 30, 20);
  pump(100);
  EXPECT_TRUE(w.layers.modalShown());
  // Closes the dialog before the page and the window leave scope.
  key("Escape");
  EXPECT_TRUE(waitFor([&] { return !w.layers.modalShown(); }));
}

TEST(Confirm, WithoutAWindowAnswersFalseLater) {
  Gtk::Label orphan("no window");
  int answers = 0;
  // Starts as true, so the false checked at the end can only come from the callback.
  bool last = true;
  // The danger field is left out and takes its default.
  confirm(orphan, {"t", "b", "ok"}, [&](bool yes) {
    ++answers;
    last = yes;
  });
  // The answer does not come from inside confirm(), so a caller is not re-entered before the call
  // returns, even when no dialog can be shown.
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(waitFor([&] { return answers == 1; }));
  EXPECT_FALSE(last);
}

TEST(Toast, SecondNoticeReplacesTheFirstAndStaysFourSeconds) {
  Gtk::Box page;
  TestWindow w(page);
  toast(page, "First notice");
  ASSERT_TRUE(waitFor([&] { return w.layers.toastShown() && w.layers.toastLabel().get_text() == "First notice"; }));
  // Well within the first notice's 4 seconds, so about 3.5 seconds of it remain when the second
  // one arrives.
  pump(500);
  toast(page, "Second notice");
  // The first leaves at once (its exit animation), then the second shows.
  ASSERT_TRUE(waitFor([&] { return w.layers.toastLabel().get_text() == "Second notice"; }, 1000));
  EXPECT_TRUE(w.layers.toastShown());
  // Taken once the second text has been seen, so slightly after it appeared; the final check
  // therefore asks for 3.9 seconds instead of 4.
  gint64 shown = g_get_monotonic_time();
  // Stops just short of 4 seconds. A timer left over from the first notice would have ended by now
  // and taken the second one down with it.
  pump(3700);
  EXPECT_TRUE(w.layers.toastShown()) << "the second notice left before its 4 seconds";
  ASSERT_TRUE(waitFor([&] { return !w.layers.toastShown(); }, 2000));
  EXPECT_GE(g_get_monotonic_time() - shown, 3900 * 1000);
}

TEST(OpenUrl, HandsTheAddressToTheHandlerOrSwallowsAMissingDesktopHandler) {
  std::string opened;
  // Given a handler, openUrl calls it before returning: the result is checked without running the
  // loop.
  openUrl("mailto:support@example.com", [&](const std::string& url) { opened = url; });
  EXPECT_EQ(opened, "mailto:support@example.com");
  // No desktop handler exists in this test's private data folders: nothing happens, nothing throws.
  openUrl("https://example.com/help/");
  // Lets the attempt to find a handler run its course while the test is still there to notice a
  // failure.
  pump(300);
}

}  // namespace
}  // namespace tvpn::ui
