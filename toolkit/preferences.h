#pragma once
// A key-value preferences store: booleans and texts in one JSON object file.
// Every change rewrites the whole file atomically (a private temporary file
// in the same folder, flushed, then renamed over the old one), so a crash
// leaves either the old or the new file, never a torn one.
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace toolkit {

class Preferences {
 public:
  // Where the store of an application lives: <data home>/<appId>/preferences.json.
  static std::string pathFor(const std::string& appId);

  // Reads the store at path. A missing, unreadable or malformed file gives an
  // empty store: preferences only improve the picture, they never stop a start.
  static Preferences open(std::string path);

  // The value under key when it holds that type, else none.
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;

  // Each change is written before it returns; on failure the store keeps its
  // previous content, in memory as on disk.
  tvpn::Status setBool(const std::string& key, bool value);
  tvpn::Status setString(const std::string& key, const std::string& value);
  tvpn::Status remove(const std::string& key);

  const std::string& path() const { return path_; }

 private:
  Preferences(std::string path, tvpn::Json values) : path_(std::move(path)), values_(std::move(values)) {}
  tvpn::Status replace(tvpn::Json next);

  std::string path_;
  tvpn::Json values_;
};

}  // namespace toolkit
