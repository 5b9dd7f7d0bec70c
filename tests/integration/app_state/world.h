#pragma once
// What an AppState test runs against: the local backend as a process, a
// control socket whose answers the test scripts, and private XDG folders.
#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"

namespace apptest {

using tvpn::Json;

// Runs the main loop until done() holds or seconds pass; returns done().
bool runUntil(const std::function<bool()>& done, double seconds = 10);
void runFor(double seconds);

class Backend {
 public:
  Backend();
  ~Backend();
  void stop();
  // The code the backend last sent to email.
  std::string code(const std::string& email) const;
  // The bodies of the requests the backend saw on path, oldest first.
  std::vector<Json> bodies(const std::string& method, const std::string& path);
  // Switches a failure rule on (see the backend's failures.h).
  void fail(const Json& rule);
  std::string root;  // http://127.0.0.1:PORT

 private:
  std::string dir_, codesFile_, logFile_;
  GSubprocess* proc_ = nullptr;
};

// The control socket: one JSON line in, one out. The default script keeps a
// state object that "start" and "stop" change; how each route's attempt ends
// is set per route name: "connected", "failed", or "never" (the default).
class Service {
 public:
  explicit Service(std::string path);
  ~Service();
  void listen();
  void close();

  std::string path;
  std::vector<Json> requests;
  Json state = Json{{"state", "disconnected"}};
  std::map<std::string, std::string> outcome;
  bool lockdown = false;
  bool refuseLockdown = false;
  std::string refuseStart;  // a refusal text for every "start"
  Json ms;                  // the "ping" reply's list; null: the service cannot measure
  Json device = Json{{"hwid", "hw-test-1"}, {"name", "test box"}};

  // The "cmd" of every request but the polls, in order.
  std::vector<std::string> commands() const;
  // The "route" of every "start", in order.
  std::vector<std::string> starts() const;

  Json answer(const Json& request);

 private:
  static gboolean incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer self);
  GSocketService* service_ = nullptr;
};

// Private data, config and runtime folders for the process.
class Home {
 public:
  Home();
  ~Home();
  std::string path;
  void acceptPrivacy();
};

}  // namespace apptest
