#include "service/net/resolver.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/format.h"
#include "service/net/dialer.h"
#include "service/net/dns_message.h"
#include "service/net/endpoint.h"
#include "service/net/host_files.h"
#include "service/net/socket_wait.h"
#include "service/os_error.h"
#include "service/state_file.h"

namespace tvpn {
namespace {

using Addresses = std::vector<std::vector<std::uint8_t>>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kDnsPort = 53;

Error timedOut() { return Error{"lookup timed out"}; }

bool isLoopback(const std::vector<std::uint8_t>& ip) {
  if (isIpv4(ip)) return ip[ip.size() - 4] == 127;
  return ip == std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

// IPv4 first, then IPv6, each in the order given and once.
Addresses ordered(const Addresses& found) {
  Addresses out;
  for (bool v4 : {true, false}) {
    for (const auto& ip : found) {
      if (isIpv4(ip) == v4 && std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
  }
  return out;
}

Addresses serversIn(const std::string& path) {
  Result<std::string> text = readWholeFile(path);
  return text ? resolvConfServers(*text) : Addresses{};
}

// Without a "nameserver" line the C library asks the local host.
Addresses nameServers(const ResolverFiles& files) {
  Addresses servers = serversIn(files.resolvConf);
  if (servers.empty()) servers.push_back({127, 0, 0, 1});
  if (std::all_of(servers.begin(), servers.end(), isLoopback)) {
    for (auto& ip : serversIn(files.resolvedServers)) {
      if (!isLoopback(ip)) servers.push_back(std::move(ip));
    }
  }
  return servers;
}

std::uint16_t queryId() {
  std::uint16_t id;
  if (::getrandom(&id, sizeof id, GRND_NONBLOCK) == sizeof id) return id;
  return static_cast<std::uint16_t>(Clock::now().time_since_epoch().count());
}

Status sendAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    Result<bool> ready = waitReady(fd, POLLOUT, deadline);
    if (!ready) return ready.error();
    if (!*ready) return timedOut();
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return osError("send", "", errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status readExact(int fd, std::uint8_t* out, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    Result<bool> ready = waitReady(fd, POLLIN, deadline);
    if (!ready) return ready.error();
    if (!*ready) return timedOut();
    ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return osError("receive", "", errno);
    if (n == 0) return Error{"connection closed by the name server"};
    out += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// One question of a lookup and, once it came, its reply.
struct Question {
  std::uint16_t type;
  std::uint16_t id;
  std::string message;
  std::optional<DnsReply> reply;
};

size_t answered(const std::vector<Question>& questions) {
  return static_cast<size_t>(std::count_if(questions.begin(), questions.end(), [](auto& q) { return q.reply; }));
}

// One TCP connection to `server`: every unanswered question is sent at once
// (each behind its two length bytes) and the replies are read in whatever
// order they come; a reply with an id nobody asked for is skipped.
Status exchange(const Dialer& dialer, const std::vector<std::uint8_t>& server, std::string_view name,
                std::vector<Question>& questions, Clock::time_point deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return timedOut();
  Result<UniqueFd> conn = dialer.dial(ipText(server), kDnsPort, left);
  if (!conn) return conn.error();
  std::string out;
  for (const Question& q : questions) {
    if (q.reply) continue;
    out += static_cast<char>(q.message.size() >> 8);
    out += static_cast<char>(q.message.size() & 0xff);
    out += q.message;
  }
  if (Status sent = sendAll(conn->get(), out, deadline); !sent) return sent;
  while (answered(questions) < questions.size()) {
    std::uint8_t length[2];
    if (Status s = readExact(conn->get(), length, 2, deadline); !s) return s;
    std::vector<std::uint8_t> message(static_cast<size_t>(length[0] << 8 | length[1]));
    if (Status s = readExact(conn->get(), message.data(), message.size(), deadline); !s) return s;
    for (Question& q : questions) {
      if (q.reply || message.size() < 2 || (message[0] << 8 | message[1]) != q.id) continue;
      Result<DnsReply> reply = parseDnsReply(message, name, q.type, q.id);
      if (!reply) return reply.error();
      q.reply = std::move(*reply);
    }
  }
  return {};
}

// Asks one server. A server that closes the connection after some replies
// is asked the rest on a new one.
Status askServer(const Dialer& dialer, const std::vector<std::uint8_t>& server, std::string_view name,
                 std::vector<Question>& questions, Clock::time_point deadline) {
  while (true) {
    size_t before = answered(questions);
    Status done = exchange(dialer, server, name, questions, deadline);
    if (done || answered(questions) == before) return done;
  }
}

std::string rcodeText(int rcode) {
  switch (rcode) {
    case 2: return "server failure";
    case 5: return "query refused";
    default: return format("name server answered code %d", rcode);
  }
}

// What the replies of one server settle: the addresses (all of them, or
// those of one family when the other got no reply), a name that does not
// exist, or nothing, and then the next server is asked.
std::optional<Result<Addresses>> settled(const std::vector<Question>& questions, Error& why) {
  Addresses found;
  size_t complete = 0;
  bool nameError = false;
  for (const Question& q : questions) {
    if (!q.reply) continue;
    if (q.reply->rcode == kDnsNoError) {
      ++complete;
      found.insert(found.end(), q.reply->addresses.begin(), q.reply->addresses.end());
    } else if (q.reply->rcode == kDnsNameError) {
      nameError = true;
    } else {
      why = Error{rcodeText(q.reply->rcode)};
    }
  }
  if (!found.empty()) return Result<Addresses>(ordered(found));
  if (nameError) return Result<Addresses>(Error{"name not found"});
  if (complete == questions.size()) return Result<Addresses>(Error{"no address for the name"});
  return std::nullopt;
}

}  // namespace

Result<Addresses> resolveHost(const std::string& host, milliseconds limit, const Dialer& dialer,
                              const ResolverFiles& files) {
  if (auto ip = parseIpLiteral(host)) return Addresses{*ip};
  Clock::time_point deadline = Clock::now() + limit;
  if (Result<std::string> hosts = readWholeFile(files.hosts); hosts) {
    Addresses known = hostsAddresses(*hosts, host);
    if (!known.empty()) return ordered(known);
  }
  std::vector<Question> questions;
  std::uint16_t id = queryId();
  for (std::uint16_t type : {kDnsTypeA, kDnsTypeAaaa}) {
    ++id;  // distinct, so each reply finds its question
    Result<std::string> message = dnsQuery(host, type, id);
    if (!message) return message.error();
    questions.push_back({type, id, std::move(*message), std::nullopt});
  }
  Addresses servers = nameServers(files);
  Error why = timedOut();
  const Dialer plain;
  for (size_t i = 0; i < servers.size(); ++i) {
    // Each server gets its share of the time left, so a silent one leaves
    // the others time to answer.
    Clock::time_point share = Clock::now() + (deadline - Clock::now()) / static_cast<int>(servers.size() - i);
    for (Question& q : questions) q.reply.reset();
    Status asked = askServer(isLoopback(servers[i]) ? plain : dialer, servers[i], host, questions, share);
    if (!asked) why = asked.error();
    if (auto result = settled(questions, why)) return *result;
  }
  if (Clock::now() >= deadline) return timedOut();
  return why;
}

}  // namespace tvpn
