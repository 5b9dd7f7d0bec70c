// TkView: the widget that hosts the UI code. Order of its life:
//   new -> (launcher) background, signal, realize -> idle: the project runs
//   the UI code's entry point -> runApp sets the content -> idle after the
//   builds: "first-frame", once -> dispose: plug-ins destroyed, project released.
#include <gtkmm/widget.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "toolkit/project.h"
#include "toolkit/view.h"

namespace {

// Kept on the heap behind d because GObject hands out zero-filled memory and runs no C++
// constructors: new in tk_view_init sets up the map and the defaults, and delete in
// tk_view_finalize ends them.
struct ViewData {
  TkProject* project = nullptr;
  GdkRGBA background{0, 0, 0, 1};
  // Zero means no idle source is pending. Each callback zeroes its id as it starts, so
  // tk_view_dispose does not remove a source that has already run.
  guint startSource = 0;
  guint frameSource = 0;
  bool started = false;
  bool firstFrame = false;
  bool holdHidden = false;
  std::map<std::string, std::unique_ptr<toolkit::Plugin>, std::less<>> plugins;
};

guint firstFrameSignal = 0;

}  // namespace

struct _TkView {
  GtkEventBox parent_instance;
  ViewData* d;
};

struct _TkPluginRegistrar {
  GObject parent_instance;
  TkView* view;  // weak
  char* name;
};

G_DEFINE_INTERFACE(TkPluginRegistry, tk_plugin_registry, G_TYPE_OBJECT)

static void tk_plugin_registry_default_init(TkPluginRegistryInterface*) {}

TkPluginRegistrar* tk_plugin_registry_get_registrar_for_plugin(TkPluginRegistry* registry,
                                                               const gchar* name) {
  g_return_val_if_fail(TK_IS_PLUGIN_REGISTRY(registry), nullptr);
  return TK_PLUGIN_REGISTRY_GET_IFACE(registry)->get_registrar_for_plugin(registry, name);
}

G_DEFINE_TYPE(TkPluginRegistrar, tk_plugin_registrar, G_TYPE_OBJECT)

static void tk_plugin_registrar_dispose(GObject* object) {
  TkPluginRegistrar* self = TK_PLUGIN_REGISTRAR(object);
  // The weak pointer is registered by the address of this field, so it must be taken back before
  // the registrar's memory goes, or the dying view would write null into freed memory. A second
  // dispose finds null and skips this.
  if (self->view) {
    g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    self->view = nullptr;
  }
  G_OBJECT_CLASS(tk_plugin_registrar_parent_class)->dispose(object);
}

static void tk_plugin_registrar_finalize(GObject* object) {
  g_free(TK_PLUGIN_REGISTRAR(object)->name);
  G_OBJECT_CLASS(tk_plugin_registrar_parent_class)->finalize(object);
}

static void tk_plugin_registrar_class_init(TkPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = tk_plugin_registrar_dispose;
  G_OBJECT_CLASS(klass)->finalize = tk_plugin_registrar_finalize;
}

static void tk_plugin_registrar_init(TkPluginRegistrar*) {}

GtkWidget* tk_plugin_registrar_get_view(TkPluginRegistrar* registrar) {
  g_return_val_if_fail(TK_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  return registrar->view ? GTK_WIDGET(registrar->view) : nullptr;
}

// Makes a new registrar on each call, even for a name asked for before, and hands its reference to
// the caller. It does not keep the view alive: GObject nulls registrar->view when the view goes.
static TkPluginRegistrar* tk_view_get_registrar_for_plugin(TkPluginRegistry* registry, const gchar* name) {
  auto* registrar = TK_PLUGIN_REGISTRAR(g_object_new(tk_plugin_registrar_get_type(), nullptr));
  registrar->view = TK_VIEW(registry);
  g_object_add_weak_pointer(G_OBJECT(registrar->view), reinterpret_cast<gpointer*>(&registrar->view));
  registrar->name = g_strdup(name);
  return registrar;
}

static void tk_view_registry_iface_init(TkPluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = tk_view_get_registrar_for_plugin;
}

G_DEFINE_TYPE_WITH_CODE(TkView, tk_view, GTK_TYPE_EVENT_BOX,
                        G_IMPLEMENT_INTERFACE(tk_plugin_registry_get_type(), tk_view_registry_iface_init))

static gboolean start_ui(gpointer data) {
  TkView* self = TK_VIEW(data);
  self->d->startSource = 0;
  toolkit::runProject(self->d->project, self);
  return G_SOURCE_REMOVE;
}

static void tk_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(tk_view_parent_class)->realize(widget);
  ViewData* d = TK_VIEW(widget)->d;
  // A widget can be unrealized and realized again; the UI code must still start only once.
  if (d->started) return;
  d->started = true;
  // From the main loop, so the launcher finishes activation (and registers
  // every plug-in) before the UI code runs.
  d->startSource = g_idle_add_full(G_PRIORITY_DEFAULT, start_ui, widget, nullptr);
}

// Paints the background first and lets the parent class draw the child over it. The save and
// restore keep the colour from leaking into the child's drawing; with alpha below 1 the paint
// blends with what is already there.
static gboolean tk_view_draw(GtkWidget* widget, cairo_t* cr) {
  const GdkRGBA& bg = TK_VIEW(widget)->d->background;
  cairo_save(cr);
  cairo_set_source_rgba(cr, bg.red, bg.green, bg.blue, bg.alpha);
  cairo_paint(cr);
  cairo_restore(cr);
  return GTK_WIDGET_CLASS(tk_view_parent_class)->draw(widget, cr);
}

static void tk_view_dispose(GObject* object) {
  ViewData* d = TK_VIEW(object)->d;
  // GObject may run dispose more than once, so each step leaves a zero, an empty map or a null
  // behind. The pending sources go first because they hold a bare pointer to the view; the
  // plug-ins go while the project is still referenced.
  if (d->startSource) g_source_remove(d->startSource);
  if (d->frameSource) g_source_remove(d->frameSource);
  d->startSource = d->frameSource = 0;
  d->plugins.clear();
  g_clear_object(&d->project);
  G_OBJECT_CLASS(tk_view_parent_class)->dispose(object);
}

static void tk_view_finalize(GObject* object) {
  delete TK_VIEW(object)->d;
  G_OBJECT_CLASS(tk_view_parent_class)->finalize(object);
}

static void tk_view_class_init(TkViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = tk_view_dispose;
  G_OBJECT_CLASS(klass)->finalize = tk_view_finalize;
  GTK_WIDGET_CLASS(klass)->realize = tk_view_realize;
  GTK_WIDGET_CLASS(klass)->draw = tk_view_draw;
  firstFrameSignal = g_signal_new("first-frame", tk_view_get_type(), G_SIGNAL_RUN_LAST, 0, nullptr,
                                  nullptr, nullptr, G_TYPE_NONE, 0);
}

static void tk_view_init(TkView* self) {
  self->d = new ViewData;
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(self), FALSE);
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}

// The view takes its own reference on the project and drops it in dispose. The result is floating,
// as new widgets are, until a container takes it.
TkView* tk_view_new(TkProject* project) {
  g_return_val_if_fail(TK_IS_PROJECT(project), nullptr);
  TkView* view = TK_VIEW(g_object_new(tk_view_get_type(), nullptr));
  view->d->project = TK_PROJECT(g_object_ref(project));
  return view;
}

void tk_view_set_background_color(TkView* self, const GdkRGBA* color) {
  g_return_if_fail(TK_IS_VIEW(self) && color);
  self->d->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

gboolean tk_view_get_window_held_hidden(TkView* self) {
  g_return_val_if_fail(TK_IS_VIEW(self), FALSE);
  return self->d->holdHidden;
}

static gboolean emit_first_frame(gpointer data) {
  TkView* self = TK_VIEW(data);
  self->d->frameSource = 0;
  // Set before the signal, so a handler that calls viewHadFirstFrame gets true and one that sets
  // new content does not arm a second emission.
  self->d->firstFrame = true;
  g_signal_emit(self, firstFrameSignal, 0);
  return G_SOURCE_REMOVE;
}

namespace toolkit {

void viewSetContent(TkView* view, Gtk::Widget* root) {
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(view))) gtk_container_remove(GTK_CONTAINER(view), old);
  root->show();
  gtk_container_add(GTK_CONTAINER(view), root->gobj());
  ViewData* d = view->d;
  // Content set twice before the idle runs arms one source, and content set after the signal arms
  // none, so the signal comes once per view.
  if (d->firstFrame || d->frameSource) return;
  // Below the priority of the components' builds and of GTK's layout, so the
  // tree is complete when the launcher shows the window.
  d->frameSource = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, emit_first_frame, view, nullptr);
}

bool viewHadFirstFrame(TkView* view) { return view->d->firstFrame; }

void viewHoldWindowHidden(TkView* view, bool hold) { view->d->holdHidden = hold; }

// The pointer is borrowed: it ends when the view is disposed or when publishPlugin stores another
// plug-in under the same name.
Plugin* viewFindPlugin(TkView* view, std::string_view name) {
  auto it = view->d->plugins.find(name);
  return it == view->d->plugins.end() ? nullptr : it->second.get();
}

void publishPlugin(TkPluginRegistrar* registrar, std::unique_ptr<Plugin> plugin) {
  // With the view gone, the plug-in is destroyed on return, as its unique_ptr goes out of scope.
  if (!registrar || !registrar->view) return;
  registrar->view->d->plugins[registrar->name] = std::move(plugin);
}

}  // namespace toolkit
