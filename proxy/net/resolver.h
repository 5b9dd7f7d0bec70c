#pragma once
// Host names to addresses without blocking the loop: lookups run on one
// worker thread of the instance and their results are posted back to the
// loop thread. Names given in Options::hostAddresses are answered from there
// and never looked up, so the engine dials exactly the addresses the
// service's firewall rules admit.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "proxy/loop/loop.h"
#include "proxy/net/address.h"

namespace tvpn::proxy {

enum class Families { Both, V4, V6 };

class Resolver {
 public:
  using Done = std::function<void(Result<std::vector<IpAddress>>)>;
  // The handle of a lookup in flight; dropping it cancels the callback.
  class Lookup {
   public:
    virtual ~Lookup() = default;
  };

  Resolver(Loop& loop, const std::map<std::string, std::vector<std::string>>& known);
  ~Resolver();  // joins the worker; a lookup in progress finishes first

  // Loop thread. Address literals ("1.2.3.4", "::1", "[::1]") and names of
  // Options::hostAddresses are answered here; other names give nullopt.
  std::optional<Result<std::vector<IpAddress>>> immediate(const std::string& host, Families families) const;
  // Loop thread. Asks the system resolver; done runs later in the loop.
  std::unique_ptr<Lookup> lookup(const std::string& host, Families families, Done done);

 private:
  struct Job;
  void work();

  Loop& loop_;
  std::map<std::string, std::vector<IpAddress>> known_;
  std::mutex lock_;  // guards jobs_ and stopping_
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stopping_ = false;
  std::thread worker_;  // started with the first lookup
};

std::vector<IpAddress> keepFamilies(std::vector<IpAddress> addresses, Families families);

}  // namespace tvpn::proxy
