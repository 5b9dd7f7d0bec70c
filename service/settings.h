#pragma once
// The persisted service settings ("settings.json" in the state directory).
// The settings lock guards the value in memory and is held across the file's
// write, so memory and file change together; it is never held with the
// engine's lock.
#include <mutex>
#include <string>

#include "common/result.h"

namespace tvpn {

struct Settings {
  bool Lockdown = false;
};

class SettingsStore {
 public:
  explicit SettingsStore(std::string stateDir) : stateDir_(std::move(stateDir)) {}

  std::string settingsPath() const;
  // A missing, unreadable or undecodable file leaves the defaults.
  void loadSettings();
  // The new value stays in memory even when the write fails.
  Status saveSettings(bool lockdown);
  Settings current() const;

 private:
  std::string stateDir_;
  mutable std::mutex lock_;
  Settings settings_;
};

}  // namespace tvpn
