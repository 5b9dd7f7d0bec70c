#pragma once
// The app on the Linux desktop: one running instance per user (a socket in
// the runtime folder), the fixed window, a tray icon whose menu mirrors the
// connection, what quitting does to the connection, and the autostart entry.
// One process-wide set of members; every handler runs on the main loop and
// every failure here is ignored: the app goes on without that feature.
#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "toolkit/plugins/tray_icon.h"
#include "toolkit/task.h"

namespace tvpn {

class AppState;

class Desktop {
 public:
  Desktop() = delete;

  // True when this process is the only instance; false when another one
  // listens and was told to show itself.
  static bool claimSingleInstance();
  // Window settings, tray availability and listeners; before AppState exists.
  static void init(bool hidden);
  static void attach(AppState& state);
  // Redraws icon and menu when one of the five values of the tray changed.
  static void updateTray(const AppState& state);
  static void show();
  // Disconnects (or lifts a kill-switch block), then ends the process.
  static toolkit::Task<void> quit();
  static void setLaunchAtStartup(bool enabled);
  static void onTrayMenuItemClick(const std::string& key);
  static void onWindowClose();

  // What the tray shows for a state.
  static std::string trayStatus(const AppState& state);
  static std::vector<toolkit::TrayMenuItem> trayMenu(const AppState& state);
  static std::string trayKey(const AppState& state);

  static bool _trayAvailable();
  static std::string _runtimeDir();
  static std::string _instanceSocket();
  static std::string _autostartFile();
  // Whether the running executable lies under /opt/tembrinvpn/.
  static bool _installed();
  static void _exitWindowOnly();

  static inline AppState* _state = nullptr;
  static inline bool _trayOk = false;
  static inline std::optional<std::string> _lastTray;
  static inline GSocketService* _server = nullptr;
  // Tests stand in for the executable's path and for the end of the process.
  static inline std::string _exePath;
  static inline void (*_exitProcess)(int) = nullptr;
  // Show requests that reached the single-instance socket.
  static inline int _showsReceived = 0;

 private:
  static gboolean _onIncoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer);
  static toolkit::Task<void> _serveClient(toolkit::GRef<GSocketConnection> conn);
};

// The autostart entry's seven lines.
extern const char* const kAutostartEntry;

}  // namespace tvpn
