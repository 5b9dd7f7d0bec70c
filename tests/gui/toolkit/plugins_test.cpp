/*
 * Exercises opening a URL through the desktop's default handler and the tray icon's menu inside
 * the test process. The URL tests store the callback's status in an optional and spin the main
 * loop until it is filled, so an empty optional means "not finished yet". The tray test needs no
 * spinning: it reads the GtkMenu right after setMenu and activates its items directly, and the
 * click signal delivers their keys within that call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/main_loop.h"
#include "toolkit/plugins/tray_icon.h"
#include "toolkit/plugins/url_opener.h"
#include "toolkit/xdg.h"

namespace toolkit {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A desktop handler for mailto: that writes the URL it was given to a file;
// the test display's private XDG folders make it the default.
TEST(UrlOpener, OpensMailtoInTheDefaultHandlerWithoutWaiting) {
  std::string got = dataHome() + "/opened.txt";
  fs::create_directories(dataHome() + "/applications");
  // The unnamed stream closes at the end of the statement, so the entry is complete on disk before
  // the launch reads it. The handler writes to a .part file and renames it, so once opened.txt
  // exists it holds the full text. In the command, the trailing sh becomes $0 and the URL from %u
  // becomes $1.
  std::ofstream(dataHome() + "/applications/tvpn-fake-mail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake mail\n"
      << "Exec=sh -c 'echo \"$1\" > " << got << ".part && mv " << got << ".part " << got << "' sh %u\n"
      << "MimeType=x-scheme-handler/mailto;\n";
  fs::create_directories(configHome());
  std::ofstream(configHome() + "/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=tvpn-fake-mail.desktop\n";

  UrlOpener opener;
  std::optional<tvpn::Status> done;
  const std::string url = "mailto:support@example.com?subject=Hello%20there";
  // The callback writes to a local by reference, so done has to stay in scope until the callback
  // has run.
  opener.open(url, [&done](tvpn::Status s) { done = s; });
  EXPECT_FALSE(done);  // returned before the launch finished
  ASSERT_TRUE(spinUntil([&done] { return done.has_value(); }));
  // Two levels are tested here: the optional says that an answer came, the Status inside it says
  // whether the launch worked.
  EXPECT_TRUE(*done) << done->error().message;
  // A finished launch does not mean the handler has finished its work, hence this second wait for
  // its file.
  ASSERT_TRUE(spinUntil([&got] { return fs::exists(got); }));
  // echo adds the newline; the %20 has to arrive still encoded.
  EXPECT_EQ(readFile(got), url + "\n");
}

TEST(UrlOpener, ReportsASchemeWithoutHandler) {
  UrlOpener opener;
  std::optional<tvpn::Status> done;
  opener.open("tvpn-nothing-handles-this:x", [&done](tvpn::Status s) { done = s; });
  ASSERT_TRUE(spinUntil([&done] { return done.has_value(); }));
  ASSERT_FALSE(*done);
  // rfind with position 0 can match only at the start, so this is a prefix test: 0 if the message
  // begins with the text, npos otherwise.
  EXPECT_EQ(done->error().message.rfind("open url: ", 0), 0u) << done->error().message;
  opener.open("tvpn-nothing-handles-this:y");  // no callback: nothing to report to
  // Keeps opener alive and the loop running while the second launch fails, so that an attempt to
  // call the empty callback would show up here.
  spinFor(100);
}

// Without a tray host the indicator keeps its menu to itself; the menu it
// would export is a GtkMenu that the test reads and clicks directly.
TEST(TrayIcon, MenuItemsCarryLabelsEnabledStatesAndKeys) {
  TrayIcon tray;
  std::vector<std::string> clicks;
  tray.signalMenuItemClick().connect([&clicks](const std::string& key) { clicks.push_back(key); });
  tray.setIcon("/nonexistent/tray_off.png");
  tray.setMenu({{"status", "TembrinVPN · Unprotected", false},
                TrayMenuItem::separator(),
                {"open", "Open TembrinVPN", true},
                {"connect", "Connect", false},
                TrayMenuItem::separator(),
                {"quit", "Quit", true}});

  GtkMenu* menu = tray.menu();
  ASSERT_NE(menu, nullptr);
  struct Seen {
    std::string label;
    bool separator, enabled;
  };
  std::vector<Seen> seen;
  // The list nodes belong to the caller and the widgets to the menu. The list is kept until after
  // the activations below, which pick items from it.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    bool separator = GTK_IS_SEPARATOR_MENU_ITEM(item);
    seen.push_back({separator ? "" : gtk_menu_item_get_label(GTK_MENU_ITEM(item)), separator,
                    bool(gtk_widget_get_sensitive(item))});
  }
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].label, "TembrinVPN · Unprotected");
  EXPECT_FALSE(seen[0].enabled);
  EXPECT_TRUE(seen[1].separator);
  EXPECT_EQ(seen[2].label, "Open TembrinVPN");
  EXPECT_TRUE(seen[2].enabled);
  EXPECT_FALSE(seen[3].enabled);
  EXPECT_TRUE(seen[4].separator);
  EXPECT_EQ(seen[5].label, "Quit");

  // Positions count the separators too: 0 status, 1 separator, 2 open, 3 connect, 4 separator, 5
  // quit.
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 2)));
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 5)));
  g_list_free(children);
  EXPECT_EQ(clicks, (std::vector<std::string>{"open", "quit"}));

  tray.setMenu({{"open", "Open TembrinVPN", true}});  // replaces the whole menu
  // The menu is asked for again, because the pointer from before setMenu need not be the current
  // one.
  children = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
  EXPECT_EQ(g_list_length(children), 1u);
  g_list_free(children);

  tray.remove();
  EXPECT_EQ(tray.menu(), nullptr);
  tray.remove();  // twice is fine
}

}  // namespace
}  // namespace toolkit
