#include "service/device_linux.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "common/files.h"
#include "service/text.h"

namespace tvpn {
namespace {

// The first line of the file that begins with `prefix`, or nothing.
bool firstLineWith(const std::string& path, std::string_view prefix, std::string& line) {
  Result<std::string> text = readWholeFile(path);
  if (!text) return false;
  std::string_view all = *text;
  for (size_t pos = 0; pos <= all.size();) {
    size_t end = std::min(all.find('\n', pos), all.size());
    std::string_view current = all.substr(pos, end - pos);
    if (current.substr(0, prefix.size()) == prefix) {
      line = std::string(current);
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

std::string readTrim(const std::string& path) {
  Result<std::string> text = readWholeFile(path);
  return text ? std::string(trimSpace(*text)) : std::string();
}

std::string osPrettyName(const std::string& osReleasePath) {
  std::string line;
  if (!firstLineWith(osReleasePath, "PRETTY_NAME=", line)) return "Linux";
  std::string_view value = std::string_view(line).substr(12);
  size_t first = value.find_first_not_of("\"'");
  if (first == std::string_view::npos) return "";
  return std::string(value.substr(first, value.find_last_not_of("\"'") - first + 1));
}

bool hypervisorFlag(const std::string& cpuinfoPath) {
  std::string line;
  return firstLineWith(cpuinfoPath, "flags", line) && line.find(" hypervisor") != std::string::npos;
}

bool inContainer(const std::string& dockerenvPath) {
  struct stat st {};
  if (::stat(dockerenvPath.c_str(), &st) == 0) return true;
  const char* container = std::getenv("container");
  return container && *container;
}

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace tvpn
