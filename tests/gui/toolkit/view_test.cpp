/*
 * Drives a view inside a plain GTK window and checks what its window manager and screen plug-ins
 * do to that window. The fixture builds the window, realizes the view and registers the plug-ins
 * without running the main loop, so a test can still act before the first frame. The UI code's
 * first frame is counted through a signal, and tests that need it spin the loop until the count
 * rises. Effects that pass through the X window manager arrive later and are polled for.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtkmm/label.h>

#include "tests/main_loop.h"
#include "toolkit/binding.h"
#include "toolkit/plugins/screen_info.h"
#include "toolkit/project.h"
#include "toolkit/plugins/window_manager.h"
#include "toolkit/view.h"

namespace toolkit {
namespace {

// A window holding a view whose UI code is the launcher tests' probe
// library, with the window-management and screen plug-ins registered the
// way the launcher does it.
class ViewTest : public ::testing::Test {
 protected:
  // The order matters: the frame counter is connected and the view realized before the plug-ins
  // register, and the loop stays idle until the test body, so the UI code finds the plug-ins in
  // place.
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/tvpn-view.XXXXXX";
    out_ = ::mkdtemp(tmpl);
    ::setenv("PROBE_OUT", out_.c_str(), 1);
    ::setenv("PROBE_DELAY_MS", "50", 1);
    TkProject* project = tk_project_new();
    // The null ends the list. The empty string before it is a real argument and has to show up in
    // args.json.
    char* args[] = {const_cast<char*>("x"), const_cast<char*>(""), nullptr};
    tk_project_set_entrypoint_arguments(project, args);
    tk_project_set_ui_library(project, PROBE_UI);
    view_ = tk_view_new(project);
    g_object_unref(project);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GLib sets window_ to null when the window goes away. TearDown relies on this to avoid
    // destroying it twice, and the close test to see that it is gone.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    gtk_window_set_default_size(GTK_WINDOW(window_), 356, 640);
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The swapped connection passes the address of frames_ as the handler's first argument, so the
    // lambda needs no view parameter.
    g_signal_connect_swapped(view_, "first-frame", G_CALLBACK(+[](int* n) { ++*n; }), &frames_);
    // Realizes the parent window along with the view but does not show it, so tests start with a
    // hidden window.
    gtk_widget_realize(GTK_WIDGET(view_));
    using Register = void (*)(TkPluginRegistrar*);
    const std::pair<const char*, Register> plugins[] = {
        {kWindowManagerPlugin, window_manager_plugin_register_with_registrar},
        {kScreenInfoPlugin, screen_info_plugin_register_with_registrar}};
    for (auto [name, fn] : plugins) {
      // The registrar comes with a reference that is released once the plug-in has registered.
      TkPluginRegistrar* r = tk_plugin_registry_get_registrar_for_plugin(TK_PLUGIN_REGISTRY(view_), name);
      fn(r);
      g_object_unref(r);
    }
    // Lookup is by name and the cast checks the type. If it gives null, the fatal assertion skips
    // the test body, while TearDown still runs.
    wm_ = dynamic_cast<WindowManager*>(viewFindPlugin(view_, kWindowManagerPlugin));
    ASSERT_NE(wm_, nullptr);
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    std::filesystem::remove_all(out_);
  }
  bool firstFrame() { return spinUntil([this] { return frames_ > 0; }); }
  // A missing file reads as an empty string, so a comparison fails with a readable difference.
  std::string outFile(const char* name) {
    std::ifstream in(out_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string out_;
  TkView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  WindowManager* wm_ = nullptr;
  int frames_ = 0;
};

TEST_F(ViewTest, RunsTheUiCodeAfterRegistrationAndSignalsTheFirstFrameOnce) {
  // Nothing has run the main loop yet, so no frame can have been counted.
  EXPECT_EQ(frames_, 0);
  ASSERT_TRUE(firstFrame());
  EXPECT_EQ(outFile("args.json"), "[\"x\",\"\"]\n");
  // The UI code found the plug-ins registered after realize.
  Binding& binding = Binding::ensureInitialized();
  EXPECT_EQ(binding.view(), view_);
  EXPECT_EQ(binding.plugin<WindowManager>(kWindowManagerPlugin), wm_);
  EXPECT_EQ(binding.plugin<WindowManager>(kScreenInfoPlugin), nullptr);  // another type
  EXPECT_EQ(binding.plugin<ScreenInfo>("no_such_plugin"), nullptr);
  // Replacing the content draws again, yet the count must stay at 1; the spin gives a second
  // signal time to appear.
  binding.runApp(Gtk::manage(new Gtk::Label("again")));
  spinFor(100);
  EXPECT_EQ(frames_, 1);
  EXPECT_FALSE(tk_view_get_window_held_hidden(view_));
}

TEST_F(ViewTest, HideAndShowBeforeTheFirstFrameOnlyDecideWhatTheLauncherDoes) {
  wm_->hide();
  EXPECT_TRUE(tk_view_get_window_held_hidden(view_));
  wm_->show();
  EXPECT_FALSE(tk_view_get_window_held_hidden(view_));
  // The last call before the frame decides: hide, show, hide leaves the window held hidden.
  wm_->hide();
  ASSERT_TRUE(firstFrame());
  EXPECT_TRUE(tk_view_get_window_held_hidden(view_));
  EXPECT_FALSE(gtk_widget_get_visible(window_));
  // From the first frame on they act on the window.
  wm_->show();
  EXPECT_TRUE(wm_->isVisible());
  wm_->hide();
  EXPECT_FALSE(wm_->isVisible());
}

TEST_F(ViewTest, CloseButtonRaisesTheEventWhilePrevented) {
  ASSERT_TRUE(firstFrame());
  wm_->show();
  ASSERT_TRUE(spinUntil([this] { return gtk_widget_get_mapped(window_); }));
  int closes = 0;
  wm_->signalClose().connect([&closes] { closes++; });
  wm_->setPreventClose(true);
  gtk_window_close(GTK_WINDOW(window_));
  // gtk_window_close only queues the close request, so the loop has to run before its effect can
  // be seen.
  spinFor(100);
  EXPECT_EQ(closes, 1);
  ASSERT_NE(window_, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(window_));
  wm_->setPreventClose(false);
  gtk_window_close(GTK_WINDOW(window_));
  EXPECT_TRUE(spinUntil([this] { return window_ == nullptr; }));  // closed and destroyed
  // Without prevention the window closes with no event, so the count from the first attempt
  // stands.
  EXPECT_EQ(closes, 1);
}

TEST_F(ViewTest, SizeLimitsCentringAndTheWorkArea) {
  ASSERT_TRUE(firstFrame());
  auto area = dynamic_cast<ScreenInfo*>(viewFindPlugin(view_, kScreenInfoPlugin))->workArea();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->width, 800);  // the test display, no panels
  EXPECT_EQ(area->height, 800);

  wm_->setSize(300, 500);
  wm_->setMinimumSize(300, 500);
  wm_->setMaximumSize(300, 500);
  wm_->setResizable(false);
  wm_->setTitle("Probe");
  wm_->show();
  // The window manager applies size and mapping in its own time, so both are polled until they
  // agree.
  ASSERT_TRUE(spinUntil([this] {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return gtk_widget_get_mapped(window_) && w == 300 && h == 500;
  }));
  wm_->center();
  // The window manager places the frame; the client's origin lies within a
  // title bar's height of the centred position.
  int x = 0, y = 0;
  // The expected origin is (800-300)/2 = 250 across and (800-500)/2 = 150 down, so x may be 238 to
  // 262 and y 110 to 190. The vertical margin is wider because of the title bar.
  bool centred = spinUntil([&] {
    gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
    return std::abs(x - (800 - 300) / 2) <= 12 && std::abs(y - (800 - 500) / 2) <= 40;
  });
  EXPECT_TRUE(centred) << "at " << x << "," << y;
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_)), "Probe");
}

TEST_F(ViewTest, WindowBackgroundAndTaskBar) {
  wm_->setBackgroundColor(GdkRGBA{24 / 255.0, 37 / 255.0, 20 / 255.0, 1});
  wm_->setSkipTaskbar(true);
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window_)));
  GdkRGBA* bg = nullptr;
  GtkStyleContext* style = gtk_widget_get_style_context(window_);
  // Hands back an allocated copy of the colour, which the test frees at the end.
  gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &bg, nullptr);
  ASSERT_NE(bg, nullptr);
  // Adding 0.5 rounds to the nearest integer, so a channel stored as 24/255 comes back as 24
  // despite floating-point error.
  EXPECT_EQ(int(bg->red * 255 + 0.5), 24);
  EXPECT_EQ(int(bg->green * 255 + 0.5), 37);
  EXPECT_EQ(int(bg->blue * 255 + 0.5), 20);
  gdk_rgba_free(bg);
}

TEST(Project, InstalledFilesLieBesideTheExecutable) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  // Keeps the trailing slash: "/a/b/test" becomes "/a/b/". The files themselves need not exist, as
  // only the paths are compared.
  std::string dir = exe.substr(0, exe.rfind('/') + 1);
  EXPECT_EQ(installedPath("assets/tray_on.png"), dir + "assets/tray_on.png");
  EXPECT_EQ(installedPath("lib/libtembrinvpn-ui.so"), dir + "lib/libtembrinvpn-ui.so");
}

}  // namespace
}  // namespace toolkit
