// A stand-in for the app's UI code, loaded by the real launcher from lib/ of
// a copied installation tree. It reports what the launcher gave it and when
// its first frame came, into $PROBE_OUT:
//   args.json    the entry point's arguments, as a JSON array
//   frame        written in the view's first-frame handler
// It attaches its content (a green area) only after $PROBE_DELAY_MS, so the
// test can see that the window waits for the first frame. With the argument
// "--hidden" it asks the window manager plug-in to hide the window before
// the first frame; with "--show-after-frame" it shows it 500 ms after it.
#include <gtkmm/eventbox.h>
#include <glibmm/main.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "toolkit/binding.h"
#include "toolkit/plugins/window_manager.h"

namespace {

std::string outPath(const std::string& name) {
  const char* dir = std::getenv("PROBE_OUT");
  return std::string(dir ? dir : ".") + "/" + name;
}

void firstFrame(TkView*, gpointer data) {
  std::ofstream(outPath("frame")) << "frame\n";
  auto* wm = static_cast<toolkit::WindowManager*>(data);
  if (wm) Glib::signal_timeout().connect_once([wm] { wm->show(); }, 500);
}

}  // namespace

extern "C" void toolkit_ui_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::ofstream(outPath("args.json")) << tvpn::dumpJson(tvpn::Json(args)) << "\n";

  toolkit::Binding& binding = toolkit::Binding::ensureInitialized();
  auto* wm = binding.plugin<toolkit::WindowManager>(toolkit::kWindowManagerPlugin);
  auto has = [&args](const char* a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  if (has("--hidden") && wm) wm->hide();
  g_signal_connect(binding.view(), "first-frame", G_CALLBACK(firstFrame),
                   has("--show-after-frame") ? wm : nullptr);

  const char* delay = std::getenv("PROBE_DELAY_MS");
  Glib::signal_timeout().connect_once(
      [&binding] {
        auto* content = Gtk::manage(new Gtk::EventBox);
        content->override_background_color(Gdk::RGBA("#20C040"));
        binding.runApp(content);
      },
      delay ? std::atoi(delay) : 0);
}
