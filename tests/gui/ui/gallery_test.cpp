// Every control and flag built in the app's window and photographed, so a
// person can judge the look: build/test-output/ui/*.png.
#include <gtest/gtest.h>

#include <fstream>

#include "app/flags/flag.h"
#include "app/ui/buttons.h"
#include "app/ui/dialogs.h"
#include "app/ui/icons.h"
#include "app/ui/list_row.h"
#include "app/ui/logo.h"
#include "app/ui/main_button.h"
#include "app/ui/spinner.h"
#include "app/ui/sub_page.h"
#include "app/ui/type.h"
#include "gui_fixture.h"

namespace tvpn::ui {
namespace {

using flags::FastestIcon;
using flags::Flag;

// The box is managed, so the container it is later packed into owns it and nothing here deletes it
// by hand.
Gtk::Box* column(int spacing = 0) { return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing); }
Gtk::Box* rowBox(int spacing = 0) { return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, spacing); }

// The second text and the switch are both set from `on`, so a picture cannot show "On" beside a
// switch that is off. The row gets null where the location rows pass a callback, because the
// switch is what the user operates.
Gtk::Widget* settingRow(const Glib::ustring& title, bool on, bool sensitive) {
  auto* sw = Gtk::make_managed<Gtk::Switch>();
  sw->set_active(on);
  sw->set_sensitive(sensitive);
  return Gtk::make_managed<ListRow>(nullptr, title, on ? "On" : "Off", sw, nullptr);
}

// Stacks the controls in one column, each with an empty callback, since the page is only looked at
// and never operated. Children are packed with PACK_SHRINK, so they keep their natural height and
// the test can compare the page with the window's limits.
Gtk::Box* controlsPage() {
  auto* page = column(6);
  page->set_border_width(16);
  auto* bar = rowBox();
  bar->pack_start(*Gtk::make_managed<IconButton>(Glyph::Gear, 22, palette::muted, "Settings", [] {}), Gtk::PACK_SHRINK);
  // A centre widget is placed by the width of the whole bar, not by the space left between the two
  // icon buttons, so the logo stays in the middle even if the buttons differ in width.
  bar->set_center_widget(*Gtk::make_managed<Logo>(32));
  bar->pack_end(*Gtk::make_managed<IconButton>(Glyph::Person, 22, palette::muted, "Account", [] {}), Gtk::PACK_SHRINK);
  page->pack_start(*bar, Gtk::PACK_SHRINK);
  page->pack_start(*styledLabel("STATUS", type::caption, palette::muted), Gtk::PACK_SHRINK);
  auto* title = styledLabel("BEFORE YOU CONNECT", type::screenTitle, palette::text);
  // Labels centre their text by default; 0 moves it to the left edge.
  title->set_xalign(0);
  page->pack_start(*title, Gtk::PACK_SHRINK);
  page->pack_start(*paragraph("Enter the e-mail of your TembrinVPN account. We send you a 6-digit code.",
                              type::explanation, palette::muted),
                   Gtk::PACK_SHRINK);
  auto* email = Gtk::make_managed<Gtk::Entry>();
  email->set_placeholder_text("you@example.com");
  // The placeholder is not relied on as a name: screenshot() fails the test for a visible entry
  // whose accessible name is empty.
  email->get_accessible()->set_name("E-mail");
  page->pack_start(*email, Gtk::PACK_SHRINK);
  page->pack_start(*styledLabel("Enter a valid e-mail address.", type::errorLine, palette::danger), Gtk::PACK_SHRINK);
  auto* icons = rowBox(8);
  icons->set_halign(Gtk::ALIGN_CENTER);
  icons->pack_start(*Gtk::make_managed<Icon>(Glyph::ShieldCheck, 32, palette::success), Gtk::PACK_SHRINK);
  icons->pack_start(*Gtk::make_managed<Icon>(Glyph::Power, 32, palette::accent), Gtk::PACK_SHRINK);
  icons->pack_start(*Gtk::make_managed<Icon>(Glyph::Bolt, 32, palette::accent), Gtk::PACK_SHRINK);
  icons->pack_start(*Gtk::make_managed<Icon>(Glyph::Back, 32, palette::muted), Gtk::PACK_SHRINK);
  icons->pack_start(*Gtk::make_managed<Spinner>(26, 3), Gtk::PACK_SHRINK);
  auto* on = Gtk::make_managed<Gtk::Switch>();
  on->set_active(true);
  // A horizontal box stretches its children to its full height by default; centring keeps the
  // switch at its own height beside the taller icons.
  on->set_valign(Gtk::ALIGN_CENTER);
  on->get_accessible()->set_name("Switch on");
  icons->pack_start(*on, Gtk::PACK_SHRINK);
  auto* off = Gtk::make_managed<Gtk::Switch>();
  off->set_valign(Gtk::ALIGN_CENTER);
  off->get_accessible()->set_name("Switch off");
  icons->pack_start(*off, Gtk::PACK_SHRINK);
  page->pack_start(*icons, Gtk::PACK_SHRINK);
  page->pack_start(*Gtk::make_managed<MainButton>("Connect", [] {}), Gtk::PACK_SHRINK);
  auto* pair = rowBox(8);
  // Packed without PACK_SHRINK, so both buttons expand and share the width of the row.
  pair->pack_start(*Gtk::make_managed<MainButton>("Disconnect", [] {}, palette::danger, palette::white));
  pair->pack_start(*Gtk::make_managed<MainButton>("Cancel", [] {}, palette::surface, palette::text));
  page->pack_start(*pair, Gtk::PACK_SHRINK);
  auto* busy = rowBox(8);
  // This button expands into whatever width the code field beside it leaves.
  busy->pack_start(*Gtk::make_managed<MainButton>("Send code", [] {}, palette::accent, palette::ink, true));
  auto* typed = Gtk::make_managed<Gtk::Entry>();
  typed->set_text("123456");
  typed->set_width_chars(8);
  typed->get_accessible()->set_name("Code");
  busy->pack_start(*typed, Gtk::PACK_SHRINK);
  page->pack_start(*busy, Gtk::PACK_SHRINK);
  page->pack_start(*Gtk::make_managed<GhostButton>("I have a code", [] {}), Gtk::PACK_SHRINK);
  auto* links = rowBox();
  links->set_halign(Gtk::ALIGN_CENTER);
  links->pack_start(*Gtk::make_managed<TextLink>("Privacy policy", [] {}), Gtk::PACK_SHRINK);
  links->pack_start(*styledLabel("\u00B7", type::textLinkLabel, palette::muted), Gtk::PACK_SHRINK);
  links->pack_start(*Gtk::make_managed<TextLink>("New code in 0:42", nullptr, palette::muted), Gtk::PACK_SHRINK);
  page->pack_start(*links, Gtk::PACK_SHRINK);
  return page;
}

// An empty text, as in the New York row, still gives a label and not null, so each location row
// has a widget at its end.
Gtk::Widget* latency(const Glib::ustring& text, Colour colour) {
  return styledLabel(text, TextStyle{12, 800}, colour);
}

Gtk::Widget* listsPage() {
  auto* list = column();
  list->set_margin_start(22);
  list->set_margin_end(22);
  list->pack_start(*Gtk::make_managed<ListRow>(Gtk::make_managed<FastestIcon>(30), "Fastest", "",
                                                            latency("\u25CF", palette::accent), [] {}),
                   Gtk::PACK_SHRINK);
  // The codes mix lower and upper case and one latency is empty, so the picture also shows how the
  // flag and the row look for such input.
  const char* rows[][3] = {{"de", "Frankfurt", "42 ms"}, {"NL", "Amsterdam", "18 ms"}, {"us", "New York", ""},
                           {"AT", "Vienna", "31 ms"}};
  for (auto& r : rows)
    list->pack_start(*Gtk::make_managed<ListRow>(Gtk::make_managed<Flag>(r[0], 30), r[1], "",
                                                              latency(r[2], palette::muted), [] {}),
                     Gtk::PACK_SHRINK);
  // Here the action sits in the button at the end, so the row itself gets no callback, and no icon
  // either.
  list->pack_start(*Gtk::make_managed<ListRow>(
                       nullptr, "Laptop  \u00B7  this computer", "Seen just now",
                       Gtk::make_managed<DialogAction>("Remove", palette::danger, [] {}), nullptr),
                   Gtk::PACK_SHRINK);
  // The two setting rows cover opposite states: on but locked, then off but usable.
  list->pack_start(*settingRow("Kill switch", true, false), Gtk::PACK_SHRINK);
  list->pack_start(*settingRow("Open at login", false, true), Gtk::PACK_SHRINK);
  return Gtk::make_managed<SubPage>("Locations", *list, [] {});
}

// The flags at their real size and, beside them, four times as large.
class ZoomedTile : public Gtk::DrawingArea {
 public:
  // A flag tile is 30 by 20 units. Four times that plus a margin of 4 pixels on each side gives
  // 128 by 88.
  explicit ZoomedTile(std::string code) : code_(std::move(code)) { set_size_request(4 * 30 + 8, 4 * 20 + 8); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The margin is applied before the scale, so it stays 4 pixels; in the other order it would
    // grow to 16 and push the tile out of its area.
    cr->translate(4, 4);
    cr->scale(4, 4);
    // "*" is a marker of this page only and must not reach paintFlagTile() as a country code.
    if (code_ == "*")
      flags::paintFastestTile(cr);
    else
      flags::paintFlagTile(cr, code_);
    return true;
  }

 private:
  std::string code_;
};

Gtk::Widget* flagsPage() {
  auto* page = column(6);
  page->set_border_width(12);
  auto* small = Gtk::make_managed<Gtk::Grid>();
  small->set_row_spacing(8);
  small->set_column_spacing(10);
  small->set_halign(Gtk::ALIGN_CENTER);
  // Thirteen codes, among them one in lower case and one empty. With seven columns they take
  // places 0 to 12, and the fastest icon follows at 13, which is column 6 of row 1, so both rows
  // are full.
  const char* codes[] = {"NL", "DE", "FR", "FI", "PL", "US", "CA", "GB", "SE", "CH", "at", "JP", ""};
  int i = 0;
  for (const char* code : codes) {
    small->attach(*Gtk::make_managed<Flag>(code, 30), i % 7, i / 7);
    ++i;
  }
  small->attach(*Gtk::make_managed<FastestIcon>(30), i % 7, i / 7);
  page->pack_start(*small, Gtk::PACK_SHRINK);
  auto* zoom = Gtk::make_managed<Gtk::Grid>();
  zoom->set_halign(Gtk::ALIGN_CENTER);
  // Twelve tiles in two columns make six rows; the marker has index 11 and lands in column 1 of
  // row 5.
  const char* zoomed[] = {"NL", "DE", "FR", "FI", "PL", "US", "CA", "GB", "SE", "CH", "AT", "*"};
  i = 0;
  for (const char* code : zoomed) {
    zoom->attach(*Gtk::make_managed<ZoomedTile>(code), i % 2, i / 2);
    ++i;
  }
  page->pack_start(*zoom, Gtk::PACK_SHRINK);
  return page;
}

// Every button, switch and image below `root` has an accessible name.
void expectNamed(Gtk::Widget& root) {
  // This set differs from the one screenshot() checks: it adds flag tiles, the logo and icons, but
  // leaves out entries, which screenshot() covers.
  bool control = dynamic_cast<Gtk::Button*>(&root) || dynamic_cast<Gtk::Switch*>(&root) ||
                 dynamic_cast<flags::Tile*>(&root) || dynamic_cast<Logo*>(&root) || dynamic_cast<Icon*>(&root);
  if (control) {
    EXPECT_FALSE(root.get_accessible()->get_name().empty()) << G_OBJECT_TYPE_NAME(root.gobj());
  }
  // A button is itself a container, so the search goes on below a control that was already
  // checked.
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children()) expectNamed(*child);
}

// One window serves all four pictures. The controls page comes first because the dialog and the
// toast are raised over it; the later pages then replace it through the same layers.
TEST(Gallery, EveryControlAndFlag) {
  Gtk::Box* controls = controlsPage();
  testing::TestWindow w(*controls);
  // TestWindow has already waited for the layout, so these are real sizes and not the 1 by 1 a
  // widget has before it.
  EXPECT_LE(w.window.get_allocated_height(), 640) << "the controls page must fit the fixed window";
  EXPECT_LE(w.window.get_allocated_width(), 356);
  testing::screenshot(w.window, "controls");
  expectNamed(*controls);

  // The answer is ignored. The dialog stays open while the toast is raised, and one picture is
  // taken after both.
  confirm(*controls, {"Delete your account?", "All VPN access on every device stops now.", "Delete", true},
          [](bool) {});
  toast(*controls, "Code redeemed. Time added.");
  testing::screenshot(w.window, "dialog");
  // The dialog is closed before the page changes, so it is not carried into the pictures that
  // follow.
  w.layers.closeModal();

  Gtk::Widget* lists = listsPage();
  // The constructor's show_all() reached only the widgets present then; a page built later has to
  // be shown by its own call.
  lists->show_all();
  w.layers.setPage(*lists);
  testing::screenshot(w.window, "lists");
  expectNamed(*lists);
  // Asks the GDK window for its height, to prove that a different page did not resize the fixed
  // window.
  EXPECT_EQ(w.window.get_window()->get_height(), kWindowHeight);
  Gtk::Widget* flags = flagsPage();
  flags->show_all();
  w.layers.setPage(*flags);
  testing::screenshot(w.window, "flags");
  expectNamed(*flags);
  // These names must match the ones passed to screenshot() above.
  for (const char* name : {"controls", "dialog", "lists", "flags"}) {
    std::ifstream shot(testing::outputDir() + "/" + name + ".png");
    EXPECT_TRUE(shot.good()) << name;
  }
}

}  // namespace
}  // namespace tvpn::ui
