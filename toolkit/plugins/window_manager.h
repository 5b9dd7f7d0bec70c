#pragma once
// Window management for the window that holds the view. Every operation is
// a no-op while the view sits in no window.
//
// Before the view's first frame the launcher has not shown the window yet:
// hide() then keeps it hidden at the first frame, and show() lets the
// launcher show it there (no empty frame either way).
#include <gtk/gtk.h>
#include <sigc++/signal.h>

#include <string>

#include "toolkit/plugins/plugin.h"

namespace toolkit {

inline constexpr const char* kWindowManagerPlugin = "window_manager";

class WindowManager : public Plugin {
 public:
  explicit WindowManager(GtkWidget* view) : view_(view) {}
  ~WindowManager() override;

  void setSize(int width, int height);
  void setMinimumSize(int width, int height);
  void setMaximumSize(int width, int height);
  // Centres the window in the work area of its monitor.
  void center();
  void setBackgroundColor(const GdkRGBA& color);
  void setSkipTaskbar(bool skip);
  void setTitle(const std::string& title);
  void setResizable(bool resizable);
  void setMaximizable(bool maximizable);
  // With prevent on, the close button raises signalClose() and the window
  // stays; with it off the close button closes as usual.
  void setPreventClose(bool prevent);

  void show();
  void hide();
  void focus();
  void restore();
  void destroy();
  bool isVisible();

  sigc::signal<void()>& signalClose() { return close_; }

  // Handlers of the window's own signals.
  bool closeRequested();
  void windowRealized();

 private:
  // The window holding the view, with our handlers connected; none when the
  // view sits in no window.
  GtkWindow* window();
  void unhook();
  void applyGeometry();

  GtkWidget* view_;  // owns this plug-in
  int minWidth_ = -1, minHeight_ = -1, maxWidth_ = -1, maxHeight_ = -1;
  bool maximizable_ = true;
  bool preventClose_ = false;
  GtkWindow* hooked_ = nullptr;  // the window our handlers are connected to
  gulong deleteHandler_ = 0, realizeHandler_ = 0;
  GtkCssProvider* background_ = nullptr;
  sigc::signal<void()> close_;
};

}  // namespace toolkit

extern "C" void window_manager_plugin_register_with_registrar(TkPluginRegistrar* registrar);
