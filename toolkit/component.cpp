#include "toolkit/component.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

namespace toolkit {

namespace {

// Builds run after input and timers, before GTK's layout (which runs at
// GTK_PRIORITY_RESIZE, G_PRIORITY_HIGH_IDLE + 10) and painting.
constexpr int kBuildPriority = G_PRIORITY_HIGH_IDLE + 5;

const GQuark kScopeQuark = g_quark_from_static_string("toolkit-notifier-scope");

}  // namespace

Component::Component() = default;

Component::~Component() { pending_.disconnect(); }

void Component::markNeedsBuild() {
  if (!shown()) {
    built_ = false;
    return;
  }
  if (pending_.connected()) return;
  pending_ = Glib::signal_idle().connect(
      [this] {
        rebuild();
        return false;
      },
      kBuildPriority);
}

void Component::dependOn(ChangeNotifier& notifier) {
  for (auto& [n, sub] : deps_) {
    if (n == &notifier) return;
  }
  deps_.emplace_back(&notifier, notifier.listen([this] { markNeedsBuild(); }));
}

bool Component::shown() { return get_toplevel()->get_is_toplevel(); }

void Component::on_hierarchy_changed(Gtk::Widget* previous_toplevel) {
  Gtk::Bin::on_hierarchy_changed(previous_toplevel);
  if (!shown()) {
    if (pending_.connected()) built_ = false;
    pending_.disconnect();
    return;
  }
  if (!built_) rebuild();
}

void Component::rebuild() {
  pending_.disconnect();
  built_ = true;
  build();
}

NotifierScope::NotifierScope(ChangeNotifier& notifier) : notifier_(notifier) {
  g_object_set_qdata(G_OBJECT(gobj()), kScopeQuark, this);
}

namespace {

NotifierScope* scopeOf(GtkWidget* w) {
  return static_cast<NotifierScope*>(g_object_get_qdata(G_OBJECT(w), kScopeQuark));
}

}  // namespace

void NotifierScope::walkUp(Gtk::Widget& from, const std::function<bool(NotifierScope&)>& stop) {
  GtkWidget* w = from.gobj();
  for (; w; w = gtk_widget_get_parent(w)) {
    if (NotifierScope* scope = scopeOf(w); scope && stop(*scope)) return;
    if (GTK_IS_WINDOW(w)) break;
  }
  // A dialog window belongs to the window it is transient for: the scopes
  // there sit on that window's chain of single children.
  GtkWindow* owner = w ? gtk_window_get_transient_for(GTK_WINDOW(w)) : nullptr;
  for (GtkWidget* c = owner ? GTK_WIDGET(owner) : nullptr; c && GTK_IS_BIN(c); c = gtk_bin_get_child(GTK_BIN(c))) {
    if (NotifierScope* scope = scopeOf(c); scope && stop(*scope)) return;
  }
}

}  // namespace toolkit
