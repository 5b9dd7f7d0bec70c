/*
 * Holds the settings as a JSON object in memory and mirrors it to one file. Getters read only
 * memory; each setter edits a copy and passes it to replace(), which writes the file and then
 * adopts the copy.
 */
#include "toolkit/preferences.h"

#include "common/files.h"
#include "toolkit/xdg.h"

namespace toolkit {

using tvpn::Json;
using tvpn::Status;

std::string Preferences::pathFor(const std::string& appId) {
  return dataHome() + "/" + appId + "/preferences.json";
}

Preferences Preferences::open(std::string path) {
  tvpn::Result<std::string> text = tvpn::readWholeFile(path);
  if (!text) return Preferences(std::move(path), Json::object());
  auto parsed = tvpn::parseJson(*text);
  // Valid JSON of another kind, such as [1], also gives an empty store, because the methods here
  // look up and assign by key.
  if (!parsed || !parsed->is_object()) return Preferences(std::move(path), Json::object());
  return Preferences(std::move(path), std::move(*parsed));
}

std::optional<bool> Preferences::getBool(const std::string& key) const {
  auto it = values_.find(key);
  // A value of another type is not converted: the text "true" gives none here.
  if (it == values_.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Status Preferences::setBool(const std::string& key, bool value) {
  Json next = values_;
  next[key] = value;
  return replace(std::move(next));
}

Status Preferences::setString(const std::string& key, const std::string& value) {
  Json next = values_;
  next[key] = value;
  return replace(std::move(next));
}

Status Preferences::remove(const std::string& key) {
  // Removing an absent key succeeds without touching the disk.
  if (!values_.contains(key)) return {};
  Json next = values_;
  next.erase(key);
  return replace(std::move(next));
}

Status Preferences::replace(Json next) {
  // The folders made here are private to the user: the store's own folder
  // is among them on first use.
  if (Status made = tvpn::makeDirs(tvpn::folderOf(path_), 0700); !made) return made;
  if (Status wrote = tvpn::replaceFile(path_, tvpn::dumpJson(next), 0600); !wrote) return wrote;
  // Reached only after the write succeeded; adopting next earlier would leave memory ahead of the
  // file on failure.
  values_ = std::move(next);
  return {};
}

}  // namespace toolkit
