#include "common/os_error.h"

#include <cctype>
#include <cstring>

#include "common/format.h"

namespace tvpn {

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error osError(std::string_view op, std::string_view subject, int err) {
  if (subject.empty()) return errorf("%s: %s", op, errnoText(err));
  return errorf("%s %s: %s", op, subject, errnoText(err));
}

}  // namespace tvpn
