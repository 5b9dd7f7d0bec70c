#include "service/net/resolver.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "service/net/endpoint.h"

namespace tvpn {
namespace {

using Addresses = std::vector<std::vector<std::uint8_t>>;

// getaddrinfo has no time limit of its own, so it runs on a thread of its
// own; a caller that gives up leaves the thread to finish into this shared
// record, which the last of the two frees.
struct Lookup {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  Result<Addresses> result = Addresses{};
};

Result<Addresses> lookUp(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    std::string reason = rc == EAI_SYSTEM ? "system error" : gai_strerror(rc);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Error{reason};
  }
  Addresses out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
      out.emplace_back(b, b + 4);
    } else if (a->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      auto* b = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
      out.emplace_back(b, b + 16);
    }
  }
  ::freeaddrinfo(list);
  if (out.empty()) return Error{"no address for the name"};
  return out;
}

}  // namespace

Result<Addresses> resolveHost(const std::string& host, std::chrono::milliseconds limit) {
  if (auto ip = parseIpLiteral(host)) return Addresses{*ip};
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    Result<Addresses> result = lookUp(host);
    std::lock_guard guard(lookup->lock);
    lookup->result = std::move(result);
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock guard(lookup->lock);
  if (!lookup->done.wait_for(guard, limit, [&] { return lookup->finished; })) {
    return Error{"lookup timed out"};
  }
  return lookup->result;
}

}  // namespace tvpn
