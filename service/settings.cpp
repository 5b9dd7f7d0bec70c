/*
 * Keeps the lockdown flag in memory and in a JSON file. Loading changes the flag only when the
 * file holds an object with a boolean member for it; saving sets the memory first, then writes the
 * file under the same lock.
 */
#include "service/settings.h"

#include "common/files.h"
#include "common/json.h"
#include "service/state_file.h"

namespace tvpn {
namespace {
constexpr const char* kSettingsFile = "settings.json";
}

std::string SettingsStore::settingsPath() const { return joinPath(stateDir_, kSettingsFile); }

void SettingsStore::loadSettings() {
  std::lock_guard guard(lock_);
  Result<std::string> text = readWholeFile(settingsPath());
  if (!text) return;
  Result<Json> parsed = parseJson(*text);
  if (!parsed || !parsed->is_object()) return;
  const Json* lockdown = findMember(*parsed, "lockdown");
  if (lockdown && lockdown->is_boolean()) settings_.Lockdown = lockdown->get<bool>();
}

Status SettingsStore::saveSettings(bool lockdown) {
  std::lock_guard guard(lock_);
  settings_.Lockdown = lockdown;
  // The object is built from this flag alone, so other members in the file are not carried over.
  return writeStateFile(stateDir_, kSettingsFile, dumpJson(Json{{"lockdown", lockdown}}), 0600);
}

Settings SettingsStore::current() const {
  std::lock_guard guard(lock_);
  return settings_;
}

}  // namespace tvpn
