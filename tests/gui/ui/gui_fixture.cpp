/*
 * Drives real windows from outside the process: a helper works out a screen position, xdotool
 * sends the input, and the main loop is pumped so that it is handled before the helper returns.
 * main() prepares googletest, GTK and the theme in that order before a test runs. Clicks and
 * screenshots read the GDK window, so the widget must already be in a shown TestWindow.
 */
#include "gui_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/ui/theme.h"
#include "tests/main_loop.h"

namespace tvpn::ui::testing {

namespace {
Status theme;
}

const Status& themeStatus() { return theme; }

void pump(int ms) { spinFor(ms); }

bool waitFor(const std::function<bool()>& done, int ms) {
  // Milliseconds become microseconds, 3000 giving 3000000; the cast comes first so that a long
  // limit does not overflow an int.
  gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  while (!done() && g_get_monotonic_time() < end) pump(10);
  // Asked once more, so a condition that came true during the last pump still counts.
  return done();
}

namespace {

void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = 0;
  std::string errors;
  Glib::spawn_sync("", argv, Glib::SPAWN_SEARCH_PATH, {}, nullptr, &errors, &status);
  // A failed assertion leaves only this helper; the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(status, 0) << "xdotool " << args.front() << ": " << errors;
  pump(60);  // let the X events arrive and be handled
}

}  // namespace

void click(Gtk::Widget& widget, double x, double y) {
  Gtk::Widget* top = widget.get_toplevel();
  int ox = 0, oy = 0, wx = 0, wy = 0;
  // The window's origin on the screen plus the point inside the window gives the pointer position:
  // origin 10,20 and point 50,60 give 60,80.
  top->get_window()->get_origin(ox, oy);
  ASSERT_TRUE(widget.translate_coordinates(*top, int(x), int(y), wx, wy));
  if (std::getenv("TVPN_GUI_DEBUG")) g_printerr("click at %d,%d (origin %d,%d)\n", ox + wx, oy + wy, ox, oy);
  xdotool({"mousemove", std::to_string(ox + wx), std::to_string(oy + wy), "click", "1"});
}

void clickCentre(Gtk::Widget& widget) {
  click(widget, widget.get_allocated_width() / 2.0, widget.get_allocated_height() / 2.0);
}

void key(const std::string& name) { xdotool({"key", name}); }

std::string outputDir() {
  const char* env = std::getenv("TVPN_TEST_OUTPUT");
  std::string dir = env && *env ? env : std::string(TVPN_BINARY_DIR) + "/test-output/ui";
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir;
}

namespace {

void expectNamedControls(Gtk::Widget& widget, const std::string& shot) {
  // Hidden widgets are skipped together with everything below them.
  if (!widget.get_mapped()) return;
  bool control = dynamic_cast<Gtk::Button*>(&widget) || dynamic_cast<Gtk::Switch*>(&widget) ||
                 dynamic_cast<Gtk::Entry*>(&widget);
  if (control && widget.get_accessible()->get_name().empty()) {
    ADD_FAILURE() << shot << ": a " << G_OBJECT_TYPE_NAME(widget.gobj()) << " without an accessible name";
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (Gtk::Widget* child : container->get_children()) expectNamedControls(*child, shot);
}

}  // namespace

void screenshot(Gtk::Window& window, const std::string& name) {
  pump(250);  // let animations settle and the frame reach the server
  expectNamedControls(window, name);
  auto gdk = window.get_window();
  auto shot = Gdk::Pixbuf::create(gdk, 0, 0, gdk->get_width(), gdk->get_height());
  ASSERT_TRUE(shot);
  shot->save(outputDir() + "/" + name + ".png", "png");
}

void installThemeOnce() { theme = installTheme(Gdk::Screen::get_default()); }

TestWindow::TestWindow(Gtk::Widget& page) {
  // Sized the way the launcher sizes the app's window.
  Gdk::Geometry size{};
  // Equal minimum and maximum pin the size.
  size.min_width = size.max_width = kWindowWidth;
  size.min_height = size.max_height = kWindowHeight;
  window.set_default_size(kWindowWidth, kWindowHeight);
  window.set_geometry_hints(window, size, Gdk::HINT_MIN_SIZE | Gdk::HINT_MAX_SIZE);
  window.set_resizable(false);
  window.set_title("controls");
  window.move(0, 0);
  layers.setPage(page);
  window.add(layers);
  window.show_all();
  waitFor([&] { return window.get_mapped() && page.get_allocated_width() > 1; });
  pump(100);
}

TestWindow::~TestWindow() {
  window.hide();
  // Members are destroyed in reverse order, `layers` before `window`, so the layers are detached
  // first.
  window.remove();
  pump(20);
}

}  // namespace tvpn::ui::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  // Needed because GTK is started through its C function, which does not register the gtkmm
  // wrapper types.
  Gtk::Main::init_gtkmm_internals();
  tvpn::ui::testing::installThemeOnce();
  return RUN_ALL_TESTS();
}
