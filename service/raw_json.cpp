#include "service/raw_json.h"

#include <strings.h>

#include "common/json.h"

namespace tvpn {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// The end of the string token that starts at s[i] (a double quote).
size_t stringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

// The end of the value that starts at s[i].
size_t valueEnd(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  if (s[i] == '"') return stringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') { i = stringEnd(s, i); continue; }
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
  return i;
}

// Calls visit(key token, value) for each member or element of the container
// that starts at s[i]; key is empty for arrays.
template <class Visit>
void eachItem(std::string_view s, char open, Visit visit) {
  size_t i = skipSpace(s, 0);
  if (i >= s.size() || s[i] != open) return;
  i = skipSpace(s, i + 1);
  while (i < s.size() && s[i] != '}' && s[i] != ']') {
    std::string_view key;
    if (open == '{') {
      size_t keyEnd = stringEnd(s, i);
      key = s.substr(i, keyEnd - i);
      i = skipSpace(s, keyEnd);
      if (i < s.size() && s[i] == ':') ++i;
      i = skipSpace(s, i);
    }
    size_t end = valueEnd(s, i);
    visit(key, s.substr(i, end - i));
    i = skipSpace(s, end);
    if (i < s.size() && s[i] == ',') i = skipSpace(s, i + 1);
  }
}

// The decoded name of a key token ("\u0063onfig" is "config").
std::string keyText(std::string_view token) {
  if (token.size() >= 2 && token.find('\\') == std::string_view::npos)
    return std::string(token.substr(1, token.size() - 2));
  Result<Json> key = parseJson(token);
  return key && key->is_string() ? key->get<std::string>() : std::string();
}

bool sameName(const std::string& key, std::string_view name) {
  return key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0;
}

std::string_view withoutBom(std::string_view s) {
  return s.substr(0, 3) == "\xEF\xBB\xBF" ? s.substr(3) : s;
}

}  // namespace

std::string_view rawMember(std::string_view object, std::string_view name) {
  // The parsed tree keeps the last of equal keys and findMember the greatest
  // of the keys that match; the same member is chosen here.
  std::string_view found;
  std::string foundKey;
  eachItem(withoutBom(object), '{', [&](std::string_view token, std::string_view value) {
    std::string key = keyText(token);
    if (!sameName(key, name) || (found.data() && key < foundKey)) return;
    found = value;
    foundKey = std::move(key);
  });
  return found;
}

std::vector<std::string_view> rawElements(std::string_view array) {
  std::vector<std::string_view> elements;
  eachItem(withoutBom(array), '[', [&](std::string_view, std::string_view value) { elements.push_back(value); });
  return elements;
}

}  // namespace tvpn
