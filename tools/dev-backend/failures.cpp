/*
 * Turns JSON rules into ready failures and matches requests against them. add() renders each body
 * to text once, so take() only compares, counts and copies. Rules keep the order they were added
 * in, and the earliest match wins.
 */
#include "tools/dev-backend/failures.h"

namespace devbackend {

using tvpn::Json;

tvpn::Status Failures::add(const Json& rule) {
  if (!rule.is_object()) return tvpn::Error{"a failure rule is a JSON object"};
  Failure f;
  try {
    f.method = rule.value("method", std::string());
    f.path = rule.value("path", std::string("*"));
    f.status = rule.value("status", 0);
    f.delayMs = rule.value("delay_ms", 0);
    f.times = rule.value("times", -1);
    if (rule.contains("body_text")) {
      f.body = rule["body_text"].get<std::string>();
      f.contentType = rule.value("content_type", std::string("text/plain"));
    } else {
      // The short keys are written over "body"; on an array body that throws, and the rule is
      // refused below.
      Json body = rule.contains("body") ? rule["body"] : Json::object();
      for (const char* key : {"code", "message", "data"}) {
        if (rule.contains(key)) body[key] = rule[key];
      }
      f.body = tvpn::dumpJson(body);
      f.contentType = rule.value("content_type", std::string("application/json; charset=utf-8"));
    }
  } catch (const Json::exception& e) {
    return tvpn::Error{std::string("failure rule: ") + e.what()};
  }
  // 0 passes as "no status"; 1 to 99 are refused.
  if (f.status < 0 || f.status > 599 || (f.status > 0 && f.status < 100)) return tvpn::Error{"failure rule: bad status"};
  rules_.push_back(f);
  return {};
}

std::optional<Failure> Failures::take(const std::string& method, const std::string& path) {
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if ((!it->method.empty() && it->method != method) || (it->path != "*" && it->path != path)) continue;
    // Copied first because the erase invalidates the iterator. A count of 2 serves two hits; 0 or
    // less never runs down.
    Failure hit = *it;
    if (it->times > 0 && --it->times == 0) rules_.erase(it);
    return hit;
  }
  return std::nullopt;
}

}  // namespace devbackend
