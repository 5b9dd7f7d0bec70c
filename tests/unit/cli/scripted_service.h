#pragma once
// A control socket of the test's own: each connection's request line is
// recorded and answered by the script (an empty answer closes silently).
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvpn::test {

class ScriptedService {
 public:
  using Script = std::function<std::string(const std::string& requestLine)>;

  explicit ScriptedService(Script script);
  ~ScriptedService();

  const std::string& path() const { return path_; }
  std::vector<std::string> requests();

 private:
  void serve();

  Script script_;
  std::string dir_, path_;
  int listener_ = -1;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tvpn::test
