#pragma once
// Failures that tests switch on: a rule names a method and an API path ("*"
// for any) and says what to answer instead (a status with a JSON or raw
// body), or only how long to hold the real answer back.
//
//   {"path": "/config", "status": 402, "code": "inactive", "message": "..."}
//   {"path": "/account", "status": 500, "body_text": "<html>", "content_type": "text/html"}
//   {"path": "*", "status": 200, "body": [1, 2]}
//   {"path": "/account", "delay_ms": 30000}
//   "times": how many requests it hits (every one when absent).
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace devbackend {

struct Failure {
  std::string method;  // empty: any
  std::string path;    // "*": any
  int status = 0;      // 0: the real answer, only delayed
  std::string contentType;
  std::string body;
  int delayMs = 0;
  int times = -1;  // -1: unlimited
};

class Failures {
 public:
  tvpn::Status add(const tvpn::Json& rule);
  void clear() { rules_.clear(); }
  // The first rule that matches, used up by one hit.
  std::optional<Failure> take(const std::string& method, const std::string& path);

 private:
  std::vector<Failure> rules_;
};

}  // namespace devbackend
