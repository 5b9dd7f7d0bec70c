#pragma once
// A fresh folder per test, removed with everything in it afterwards.
#include <string>

namespace tvpn::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to `name` below the folder and answers its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole file, or "<missing>".
std::string slurp(const std::string& path);
// The permission bits of a file or folder.
unsigned modeOf(const std::string& path);

}  // namespace tvpn::test
