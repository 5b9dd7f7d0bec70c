// main() of the GUI test programs: outside a test display it re-runs itself
// under with_display.sh (private Xvfb, session bus, window manager); inside,
// it readies GTK and gtkmm and runs the tests.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (!std::getenv("TVPN_GUI_INNER")) {
    std::string script = TVPN_SOURCE_DIR "/tests/gui/toolkit/with_display.sh";
    std::vector<char*> args{script.data(), const_cast<char*>("--wm"), const_cast<char*>("env"),
                            const_cast<char*>("TVPN_GUI_INNER=1")};
    for (int i = 0; i < argc; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(script.c_str(), args.data());
    return 127;
  }
  if (!gtk_init_check(&argc, &argv)) return 2;
  Gtk::Main::init_gtkmm_internals();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
