/*
 * Carries out window operations on the GtkWindow that currently holds the view, looked up afresh
 * through window(), which also connects the delete and realize handlers. Size limits and the close
 * and maximize choices stay in fields, because later calls and those handlers read them again.
 * Until the first frame, show() and hide() only change the view's held-hidden mark; after it they
 * act on the window itself. The destructor disconnects the handlers, since they carry a raw
 * pointer to this object.
 */
#include "toolkit/plugins/window_manager.h"

#include "toolkit/plugins/screen_info.h"
#include "toolkit/view.h"

namespace toolkit {

namespace {

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // TRUE ends the delete-event emission, so GTK's default of destroying the window does not run;
  // FALSE lets it.
  return static_cast<WindowManager*>(data)->closeRequested();
}

void onRealize(GtkWidget*, gpointer data) { static_cast<WindowManager*>(data)->windowRealized(); }

}  // namespace

WindowManager::~WindowManager() { unhook(); }

GtkWindow* WindowManager::window() {
  GtkWidget* top = gtk_widget_get_toplevel(view_);
  // For a view not yet packed into a window, GTK returns the topmost widget it can reach, possibly
  // the view itself, hence the type test.
  if (!GTK_IS_WINDOW(top)) return nullptr;
  GtkWindow* win = GTK_WINDOW(top);
  // The view may have moved to another window since the last call; the handlers then move with it,
  // and a repeated call for the same window connects nothing twice.
  if (win != hooked_) {
    unhook();
    hooked_ = win;
    // If the window goes first, GObject nulls hooked_, and unhook() returns early instead of
    // disconnecting from a dead object.
    g_object_add_weak_pointer(G_OBJECT(hooked_), reinterpret_cast<gpointer*>(&hooked_));
    deleteHandler_ = g_signal_connect(win, "delete-event", G_CALLBACK(onDelete), this);
    realizeHandler_ = g_signal_connect(win, "realize", G_CALLBACK(onRealize), this);
  }
  return win;
}

void WindowManager::unhook() {
  if (!hooked_) return;
  g_signal_handler_disconnect(hooked_, deleteHandler_);
  g_signal_handler_disconnect(hooked_, realizeHandler_);
  g_object_remove_weak_pointer(G_OBJECT(hooked_), reinterpret_cast<gpointer*>(&hooked_));
  hooked_ = nullptr;
}

bool WindowManager::closeRequested() {
  if (!preventClose_) return false;
  close_.emit();
  return true;  // the window stays
}

void WindowManager::windowRealized() {
  GtkWindow* win = hooked_;
  GdkWindow* gdk = win ? gtk_widget_get_window(GTK_WIDGET(win)) : nullptr;
  // No GdkWindow exists before realization; the realize handler calls here again once there is
  // one.
  if (!gdk) return;
  // GDK_FUNC_ALL plus a function means "all but that one".
  gdk_window_set_functions(gdk, maximizable_ ? GDK_FUNC_ALL
                                             : GdkWMFunction(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
}

void WindowManager::setSize(int width, int height) {
  if (GtkWindow* win = window()) {
    gtk_window_set_default_size(win, width, height);
    gtk_window_resize(win, width, height);
  }
}

void WindowManager::setMinimumSize(int width, int height) {
  minWidth_ = width;
  minHeight_ = height;
  applyGeometry();
}

void WindowManager::setMaximumSize(int width, int height) {
  maxWidth_ = width;
  maxHeight_ = height;
  applyGeometry();
}

void WindowManager::applyGeometry() {
  GtkWindow* win = window();
  if (!win) return;
  // GTK replaces the hints as a whole, so both limits are sent each time: after a minimum of
  // 400x300, setting a maximum of 800x600 sends both with both mask bits.
  GdkGeometry g{};
  int mask = 0;
  // The initial -1 means no limit was set; the width alone decides whether the pair is sent.
  if (minWidth_ >= 0) {
    g.min_width = minWidth_;
    g.min_height = minHeight_;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (maxWidth_ >= 0) {
    g.max_width = maxWidth_;
    g.max_height = maxHeight_;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(win, nullptr, &g, GdkWindowHints(mask));
}

void WindowManager::center() {
  GtkWindow* win = window();
  auto area = workAreaFor(view_);
  if (!win || !area) return;
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  // The work area's origin counts, as it need not be 0,0: for an area at 0,30 of 1920x1050 and a
  // window of 800x600, this gives x = 560 and y = 30 + 225 = 255.
  gtk_window_move(win, area->x + (area->width - width) / 2, area->y + (area->height - height) / 2);
}

void WindowManager::setBackgroundColor(const GdkRGBA& color) {
  GtkWindow* win = window();
  if (!win) return;
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(win));
  if (!background_) {
    background_ = gtk_css_provider_new();
    // Above the application's theme: this is the window's own setting.
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(background_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  gchar* rgba = gdk_rgba_to_string(&color);
  gchar* css = g_strdup_printf("window { background-color: %s; background-image: none; }", rgba);
  // Loading replaces the provider's earlier rules, so a new colour does not pile up on the old
  // one.
  gtk_css_provider_load_from_data(background_, css, -1, nullptr);
  g_free(css);
  g_free(rgba);
}

void WindowManager::setSkipTaskbar(bool skip) {
  if (GtkWindow* win = window()) gtk_window_set_skip_taskbar_hint(win, skip);
}

void WindowManager::setTitle(const std::string& title) {
  if (GtkWindow* win = window()) gtk_window_set_title(win, title.c_str());
}

void WindowManager::setResizable(bool resizable) {
  if (GtkWindow* win = window()) gtk_window_set_resizable(win, resizable);
}

void WindowManager::setMaximizable(bool maximizable) {
  maximizable_ = maximizable;
  // An already realized window changes at once; for any other, the stored flag is applied by the
  // realize handler that window() connects.
  if (window()) windowRealized();
}

void WindowManager::setPreventClose(bool prevent) {
  preventClose_ = prevent;
  window();  // connects the close handler
}

void WindowManager::show() {
  GtkWindow* win = window();
  if (!win) return;
  if (!viewHadFirstFrame(TK_VIEW(view_))) {
    viewHoldWindowHidden(TK_VIEW(view_), false);  // the launcher shows it at the first frame
    return;
  }
  gtk_widget_show(GTK_WIDGET(win));
}

void WindowManager::hide() {
  GtkWindow* win = window();
  if (!win) return;
  if (!viewHadFirstFrame(TK_VIEW(view_))) {
    viewHoldWindowHidden(TK_VIEW(view_), true);
    return;
  }
  gtk_widget_hide(GTK_WIDGET(win));
}

void WindowManager::focus() {
  GtkWindow* win = window();
  // Presenting a hidden window would also show it, so focus() leaves one alone.
  if (win && gtk_widget_get_visible(GTK_WIDGET(win))) gtk_window_present(win);
}

void WindowManager::restore() {
  if (GtkWindow* win = window()) {
    gtk_window_deiconify(win);
    gtk_window_unmaximize(win);
  }
}

void WindowManager::destroy() {
  // Destroying the window destroys the view, and the view this plug-in:
  // nothing of this object is touched afterwards.
  if (GtkWindow* win = window()) gtk_widget_destroy(GTK_WIDGET(win));
}

bool WindowManager::isVisible() {
  GtkWindow* win = window();
  return win && gtk_widget_get_visible(GTK_WIDGET(win));
}

}  // namespace toolkit

void window_manager_plugin_register_with_registrar(TkPluginRegistrar* registrar) {
  toolkit::publishPlugin(registrar,
                         std::make_unique<toolkit::WindowManager>(tk_plugin_registrar_get_view(registrar)));
}
