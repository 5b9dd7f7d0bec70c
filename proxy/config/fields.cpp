#include "proxy/config/fields.h"

#include <strings.h>

#include <charconv>
#include <cmath>

#include "common/format.h"

namespace tvpn::proxy {

Error within(std::string_view place, const Error& e) { return errorf("%s: %s", place, e.message); }

const Json* member(const Json& object, std::string_view name) {
  const Json* m = findMember(object, name);
  return m && !m->is_null() ? m : nullptr;
}

Result<std::string> textMember(const Json& object, std::string_view name, bool required, std::string fallback) {
  const Json* m = member(object, name);
  if (!m) {
    if (required) return errorf("%s: missing", name);
    return fallback;
  }
  if (!m->is_string()) return errorf("%s: must be a string", name);
  return m->get<std::string>();
}

Result<uint16_t> portMember(const Json& object, std::string_view name, bool required) {
  const Json* m = member(object, name);
  if (!m) {
    if (required) return errorf("%s: missing", name);
    return uint16_t{0};
  }
  long long port = -1;
  if (m->is_number()) {
    double d = m->get<double>();
    if (std::floor(d) == d && d >= 1 && d <= 65535) port = static_cast<long long>(d);
  } else if (m->is_string()) {
    const auto& s = m->get_ref<const std::string&>();
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    if (ec != std::errc() || end != s.data() + s.size()) port = -1;
  }
  if (port < 1 || port > 65535) return errorf("%s: must be a number from 1 to 65535", name);
  return static_cast<uint16_t>(port);
}

Result<bool> flagMember(const Json& object, std::string_view name, bool fallback) {
  const Json* m = member(object, name);
  if (!m) return fallback;
  if (!m->is_boolean()) return errorf("%s: must be true or false", name);
  return m->get<bool>();
}

Result<int> integerMember(const Json& object, std::string_view name, int min, int max, int fallback) {
  const Json* m = member(object, name);
  if (!m) return fallback;
  if (!m->is_number()) return errorf("%s: must be a number", name);
  double d = m->get<double>();
  if (std::floor(d) != d || d < min || d > max) return errorf("%s: must be a whole number from %d to %d", name, min, max);
  return static_cast<int>(d);
}

Result<std::vector<std::string>> textListMember(const Json& object, std::string_view name) {
  std::vector<std::string> out;
  const Json* m = member(object, name);
  if (!m) return out;
  if (!m->is_array()) return errorf("%s: must be a list of strings", name);
  for (const auto& e : *m) {
    if (!e.is_string()) return errorf("%s: must be a list of strings", name);
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<std::vector<IpNetwork>> networkListMember(const Json& object, std::string_view name) {
  auto texts = textListMember(object, name);
  if (!texts) return texts.error();
  std::vector<IpNetwork> out;
  for (const auto& t : *texts) {
    auto net = IpNetwork::parse(t);
    if (!net) return errorf("%s: %q is not an IP network", name, t);
    out.push_back(*net);
  }
  return out;
}

Result<Json> objectMember(const Json& object, std::string_view name) {
  const Json* m = member(object, name);
  if (!m) return Json::object();
  if (!m->is_object()) return errorf("%s: must be an object", name);
  return *m;
}

Result<std::string> choiceMember(const Json& object, std::string_view name,
                                 const std::vector<std::string_view>& allowed, std::string fallback) {
  auto text = textMember(object, name, false, fallback);
  if (!text) return text;
  for (auto a : allowed)
    if (*text == a) return text;
  return errorf("%s: %q is not supported", name, *text);
}

Status onlyKnownMembers(const Json& object, std::span<const std::string_view> known) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool found = false;
    for (auto k : known) found = found || strcasecmp(it.key().c_str(), std::string(k).c_str()) == 0;
    if (!found) return errorf("%q is not supported", it.key());
  }
  return {};
}

}  // namespace tvpn::proxy
