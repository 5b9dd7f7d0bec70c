#include "proxy/net/resolver.h"

#include <netdb.h>

#include <algorithm>

#include "common/format.h"

namespace tvpn::proxy {

// Shared by the caller's handle, the queue and the posted result; `live`
// and `done` are touched only in the loop thread.
struct Resolver::Job {
  std::string host;
  Families families;
  Done done;
  std::shared_ptr<bool> live;
};

namespace {

// The cancellable handle the caller holds; the job itself is shared with
// the worker.
struct Handle : Resolver::Lookup {
  std::shared_ptr<bool> live;
  explicit Handle(std::shared_ptr<bool> l) : live(std::move(l)) {}
  ~Handle() override { *live = false; }
};

Result<std::vector<IpAddress>> systemLookup(const std::string& host, Families families) {
  addrinfo hints{};
  hints.ai_family = families == Families::V4 ? AF_INET : families == Families::V6 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return errorf("cannot resolve %s: %s", host, gai_strerror(rc));
  std::vector<IpAddress> out;
  for (auto* ai = list; ai; ai = ai->ai_next) {
    auto sa = SocketAddress::fromSockaddr(ai->ai_addr, ai->ai_addrlen);
    if (sa && std::find(out.begin(), out.end(), sa->ip()) == out.end()) out.push_back(sa->ip());
  }
  freeaddrinfo(list);
  if (out.empty()) return errorf("cannot resolve %s: no address", host);
  return out;
}

}  // namespace

std::vector<IpAddress> keepFamilies(std::vector<IpAddress> addresses, Families families) {
  if (families == Families::Both) return addresses;
  int keep = families == Families::V4 ? AF_INET : AF_INET6;
  std::erase_if(addresses, [keep](const IpAddress& a) { return a.family != keep; });
  return addresses;
}

Resolver::Resolver(Loop& loop, const std::map<std::string, std::vector<std::string>>& known) : loop_(loop) {
  for (const auto& [name, texts] : known)
    for (const auto& t : texts)
      if (auto ip = IpAddress::parse(t)) known_[name].push_back(*ip);
}

Resolver::~Resolver() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::optional<Result<std::vector<IpAddress>>> Resolver::immediate(const std::string& host, Families families) const {
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  std::vector<IpAddress> found;
  if (auto ip = IpAddress::parse(name)) found.push_back(*ip);
  else if (auto it = known_.find(name); it != known_.end()) found = it->second;
  else return std::nullopt;
  auto kept = keepFamilies(found, families);
  if (kept.empty()) return Result<std::vector<IpAddress>>(errorf("cannot resolve %s: no address of the wanted family", host));
  return Result<std::vector<IpAddress>>(kept);
}

std::unique_ptr<Resolver::Lookup> Resolver::lookup(const std::string& name, Families families, Done done) {
  auto job = std::make_shared<Job>();
  job->host = name;
  job->families = families;
  job->done = std::move(done);
  auto handle = std::make_unique<Handle>(std::make_shared<bool>(true));
  job->live = handle->live;
  {
    std::lock_guard lock(lock_);
    jobs_.push_back(job);
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
  }
  wake_.notify_one();
  return handle;
}

void Resolver::work() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = jobs_.front();
      jobs_.pop_front();
    }
    auto result = systemLookup(job->host, job->families);
    loop_.post([job, result = std::move(result)]() mutable {
      if (*job->live && job->done) job->done(std::move(result));
    });
  }
}

}  // namespace tvpn::proxy
