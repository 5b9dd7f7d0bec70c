#pragma once
// Helpers for tests on a real X display: real pointer and key input through
// xdotool (XTest), the main loop pumped between steps, screenshots.
#include <gtkmm.h>

#include <functional>
#include <string>

#include "app/ui/layers.h"
#include "common/result.h"

namespace tvpn::ui::testing {

// What installing the theme at start-up gave.
const Status& themeStatus();
void installThemeOnce();

// Runs the main loop for about `ms` milliseconds.
void pump(int ms);
// Runs the main loop until `done` holds or `ms` pass; returns `done()`.
bool waitFor(const std::function<bool()>& done, int ms = 3000);

// A real click at a point given in the widget's own coordinates.
void click(Gtk::Widget& widget, double x, double y);
void clickCentre(Gtk::Widget& widget);
// A real key press and release ("Escape", "Return") at the pointer's window.
void key(const std::string& name);

// The folder the screenshots go to (created).
std::string outputDir();
// Saves what the X server shows of the window, and fails the test for every
// button, switch or text field shown there without an accessible name (what
// assistive technology, and the end-to-end run, find the controls by).
void screenshot(Gtk::Window& window, const std::string& name);

// A window of the app's size whose root is a Layers holding `page`.
struct TestWindow {
  explicit TestWindow(Gtk::Widget& page);
  ~TestWindow();
  Gtk::Window window;
  Layers layers;
};

}  // namespace tvpn::ui::testing
