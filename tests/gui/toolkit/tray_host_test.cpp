// The tray icon as a desktop's tray sees it: a StatusNotifierWatcher stand-in
// on the test's private session bus takes the item's registration, reads the
// exported menu (dbusmenu) and sends "clicked" to an entry.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/main_loop.h"
#include "toolkit/plugins/tray_icon.h"

namespace toolkit {
namespace {

// GDBus checks incoming calls and property reads against this description before the handlers
// below see them. Neither method has an out argument, which is why onCall can answer both with an
// empty reply.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Holds the watcher's bus name and remembers the items that register.
class Watcher {
 public:
  // The object is registered before the name is requested, so whoever finds the name on the bus
  // also finds an object that answers. Owning the name completes later, from the main loop, and
  // sets named; a test has to spin until then.
  Watcher() {
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The empty third slot is the property setter: the interface declares its properties
    // read-only.
    static const GDBusInterfaceVTable vtable = {onCall, onGetProperty, nullptr, {}};
    object_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed tree
    // can be dropped here.
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(
        conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Watcher*>(data)->named = true; }, nullptr,
        this, nullptr);
  }
  // Both registrations carry a raw pointer to this object, so they end before it goes away, and
  // the connection they use is released last.
  ~Watcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(conn_, object_);
    g_object_unref(conn_);
  }

  // The process-wide shared session connection. The tests also use it to call the item, so the
  // watcher has to outlive those calls.
  GDBusConnection* conn_;
  bool named = false;  // the bus has given us the watcher's name
  // sender is the caller's unique bus name, such as ":1.7", and serves as the destination of later
  // calls. It stays empty until an item registers.
  std::string sender, path;  // of the registered item

 private:
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (g_str_equal(method, "RegisterStatusNotifierItem")) {
      const gchar* arg = nullptr;
      g_variant_get(params, "(&s)", &arg);
      self->sender = sender;
      // An item may register with an object path or with a bus name. "/a/b" is kept as the path,
      // while "org.x.Item" selects the conventional path; in both cases calls go to the sender.
      self->path = arg[0] == '/' ? arg : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer) {
    // Tells the item that a tray is present to show it.
    if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
    if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
    // What remains of the declared properties is the list of registered items, reported as an
    // empty string array.
    return g_variant_new_strv(nullptr, 0);
  }

  guint object_ = 0, owner_ = 0;
};

// A method call to the item, which lives in this very process: the call is
// asynchronous and the main loop runs while it waits, so the item can answer.
GVariant* call(GDBusConnection* conn, const std::string& dest, const std::string& path, const char* iface,
               const char* method, GVariant* args, const char* replyType) {
  // Lives on the stack and is filled by the callback, so this function must not return while the
  // call is still pending.
  struct Pending {
    bool done = false;
    GVariant* reply = nullptr;
    GError* error = nullptr;
  } pending;
  // The call takes over args when they are floating, as the g_variant_new results passed in this
  // file are. A reply of another type than replyType ends in an error instead of a value.
  g_dbus_connection_call(
      conn, dest.c_str(), path.c_str(), iface, method, args, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
        p->done = true;
      },
      &pending);
  // The call itself gives up after 5 seconds and the spin allows 10, so a timeout arrives as an
  // error through the callback before the wait ends.
  spinUntil([&pending] { return pending.done; }, 10000);
  // Marks the test as failed but lets it go on, so callers have to check for null. A non-null
  // reply is theirs to unref.
  if (!pending.reply) {
    ADD_FAILURE() << method << ": " << (pending.error ? pending.error->message : "no reply");
    if (pending.error) g_error_free(pending.error);
  }
  return pending.reply;
}

struct Entry {
  // The exporter's number for the entry, needed to address a click to it; it is not the position
  // in the menu.
  int id;
  std::string label;  // "-" for a separator
  bool enabled;
};

// The top level of the exported menu, in order.
std::vector<Entry> readMenu(GDBusConnection* conn, const std::string& dest, const std::string& menuPath) {
  std::vector<Entry> out;
  // Asks for the children of the root (id 0), one level deep; the empty name list requests every
  // property. The reply is a revision and a layout node, and the node is made of id, properties
  // and children, hence the child indexes 1 and then 2 below.
  GVariant* reply = call(conn, dest, menuPath, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  // A failed call gives an empty list, though call() has already recorded the failure.
  if (!reply) return out;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); i++) {
    // Each child is wrapped in a variant of its own, so it takes two steps to reach the node. Both
    // steps and the props below return new references, released at the end of the round.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* item = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(item, "(i@a{sv}@av)", &id, &props, nullptr);
    // A lookup leaves its variable untouched when the key is absent, so these are the defaults: no
    // label, an ordinary entry, enabled. An exporter may leave out properties that have their
    // default value.
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    gboolean enabled = TRUE;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "enabled", "b", &enabled);
    bool separator = type && g_str_equal(type, "separator");
    // label and type point into props, so the text is copied into the entry before props is
    // released.
    out.push_back({id, separator ? "-" : (label ? label : ""), bool(enabled)});
    g_variant_unref(props);
    g_variant_unref(item);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return out;
}

TEST(TrayHost, SeesTheMenuAndClicksReachTheApp) {
  // Declared before the tray icon, so the watcher is destroyed after it.
  Watcher watcher;
  // The name is ours before the item looks for a watcher.
  ASSERT_TRUE(spinUntil([&watcher] { return watcher.named; })) << "the bus never gave the watcher's name";
  TrayIcon tray;
  std::vector<std::string> clicks;
  tray.signalMenuItemClick().connect([&clicks](const std::string& key) { clicks.push_back(key); });
  tray.setIcon("/nonexistent/tray_on.png");
  tray.setMenu({{"status", "TembrinVPN · Protected · Berlin", false},
                TrayMenuItem::separator(),
                {"open", "Open TembrinVPN", true},
                {"disconnect", "Disconnect", true},
                TrayMenuItem::separator(),
                {"quit", "Quit", true}});
  // onCall stores sender and path in one go, so both are ready once this wait sees a sender.
  ASSERT_TRUE(spinUntil([&watcher] { return !watcher.sender.empty(); })) << "the item never registered";

  // Reads a string-like property of the item. Get returns a tuple holding a variant, which is why
  // the value is unwrapped twice. g_variant_get_string also accepts an object path, as the Menu
  // property may be. A failed call gives an empty string.
  auto property = [&watcher](const char* name) {
    GVariant* reply = call(watcher.conn_, watcher.sender, watcher.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!reply) return std::string();
    GVariant* boxed = g_variant_get_child_value(reply, 0);
    GVariant* value = g_variant_get_variant(boxed);
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return text;
  };
  // The image file is offered as a theme path and an icon name.
  EXPECT_EQ(property("IconName"), "tray_on");
  EXPECT_EQ(property("IconThemePath"), "/nonexistent");
  std::string menuPath = property("Menu");
  ASSERT_FALSE(menuPath.empty());

  std::vector<Entry> menu;
  // The exporter fills the layout from the main loop.
  ASSERT_TRUE(spinUntil([&] {
    // Read afresh on each round until four entries and two separators are there; an early answer
    // may still be short.
    menu = readMenu(watcher.conn_, watcher.sender, menuPath);
    return menu.size() == 6;
  })) << "menu entries: " << menu.size();
  EXPECT_EQ(menu[0].label, "TembrinVPN · Protected · Berlin");
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_EQ(menu[1].label, "-");
  EXPECT_EQ(menu[2].label, "Open TembrinVPN");
  EXPECT_TRUE(menu[2].enabled);
  EXPECT_EQ(menu[3].label, "Disconnect");
  EXPECT_EQ(menu[4].label, "-");
  EXPECT_EQ(menu[5].label, "Quit");

  // Sends what a tray host sends on a click: entry id, event name, a data value and a timestamp.
  // The id comes from the layout just read, where index 3 is "Disconnect". The empty tuple still
  // counts as a reply, so null here means failure.
  GVariant* done = call(watcher.conn_, watcher.sender, menuPath, "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", menu[3].id, "clicked", g_variant_new_int32(0), 0u), "()");
  if (done) g_variant_unref(done);
  // The reply and the click signal need not come in a fixed order, so the test waits for the
  // signal too. The app receives the key "disconnect", not the label.
  EXPECT_TRUE(spinUntil([&clicks] { return !clicks.empty(); }));
  EXPECT_EQ(clicks, std::vector<std::string>{"disconnect"});
  tray.remove();
}

}  // namespace
}  // namespace toolkit
