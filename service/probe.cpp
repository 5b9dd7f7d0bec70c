#include "service/probe.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "common/boot_clock.h"
#include "common/files.h"
#include "common/format.h"
#include "common/json.h"
#include "service/free_port.h"
#include "service/proxy_document.h"
#include "service/proxy_instance.h"
#include "service/log.h"
#include "service/text.h"

namespace tvpn {
namespace {

using Clock = BootClock;
using std::chrono::milliseconds;

constexpr auto kAttemptLimit = milliseconds(6000);
constexpr auto kShortestAttempt = milliseconds(250);
constexpr auto kTraceLimit = milliseconds(10000);
constexpr auto kProbeBudget = milliseconds(15000);
constexpr size_t kTraceBytes = 4096;

std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string checkUrl() { return setting("TEMBRINVPN_CHECK_URL", "https://cp.cloudflare.com/generate_204"); }
std::string traceUrl() { return setting("TEMBRINVPN_TRACE_URL", "https://1.0.0.1/cdn-cgi/trace"); }

// Adds TEMBRINVPN_CA_FILE to the system's trust store of this handle.
CURLcode addExtraCa(CURL*, void* sslctx, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (X509_STORE_load_file(store, static_cast<const char*>(file)) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

struct Body {
  std::string text;
  size_t limit = 0;  // 0: discard everything
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  size_t n = size * count;
  if (body->limit == 0) return n;
  size_t room = body->limit - body->text.size();
  body->text.append(data, std::min(n, room));
  return n <= room ? n : 0;  // 0 ends the transfer once the limit is reached
}

struct Answer {
  long status = 0;
  std::string body;
};

// One GET through the SOCKS5 inbound, host names resolved on the far side;
// no redirects followed, no connection kept, a total time limit.
Result<Answer> get(const std::string& url, int port, milliseconds limit, size_t bodyLimit) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return Error{"cannot create an http client"};
  std::string proxy = format("socks5h://127.0.0.1:%d", port);
  std::string caFile = setting("TEMBRINVPN_CA_FILE", "");
  char errbuf[CURL_ERROR_SIZE] = {};
  Body body{{}, bodyLimit};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(limit.count(), 1)));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (!caFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, caFile.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  Answer answer;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  bool cut = rc == CURLE_WRITE_ERROR && bodyLimit && body.text.size() == bodyLimit;
  // The client's own message may end in a space.
  if (rc != CURLE_OK && !cut) return Error{std::string(trimSpace(errbuf[0] ? errbuf : curl_easy_strerror(rc)))};
  answer.body = std::move(body.text);
  return answer;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool probe(int port, milliseconds budget) {
  auto deadline = Clock::now() + budget;
  std::string url = checkUrl();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // The timer of an attempt may end a few milliseconds before the budget
    // does; what is left then is no attempt, only a logged failure.
    if (left < kShortestAttempt) break;
    auto answer = get(url, port, std::min(kAttemptLimit, left), 0);
    if (!answer) {
      logf("probe %d failed: %v", attempt, answer.error());
      continue;
    }
    if (answer->status == 204 || answer->status == 200) return true;
    logf("probe %d: HTTP %d", attempt, answer->status);
  }
  return false;
}

int probeCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    say("usage: probe <panel-config.json>");
    return 2;
  }
  auto text = readWholeFile(args[0]);
  if (!text) {
    say(text.error().message);
    return 1;
  }
  auto parsed = parseJson(*text);
  if (!parsed || !parsed->is_object()) {
    say("config: " + (parsed ? std::string("not a JSON object") : parsed.error().message));
    return 1;
  }
  auto free = freePort();
  if (!free) {
    say(free.error().message);
    return 1;
  }
  int port = *free;
  const Json* outbounds = findMember(*parsed, "outbounds");
  auto document = [&](int local) -> Result<std::string> {
    return dumpJson(Json{{"log", engineLog()},
                         {"inbounds", Json::array({probeInbound(local)})},
                         {"outbounds", outbounds ? *outbounds : Json()}});
  };
  auto engine = startOnLocalPort(port, document);
  if (!engine) {
    say(engine.error().message);
    return 1;
  }
  auto began = Clock::now();
  if (!probe(port, kProbeBudget)) {
    say("RESULT: no traffic through route");
    return 1;
  }
  auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - began).count();
  say(format("generate_204 ok in %d ms", static_cast<long long>(ms)));
  auto trace = get(traceUrl(), port, kTraceLimit, kTraceBytes);
  if (!trace) {
    say("trace: " + trace.error().message);
    return 1;
  }
  std::istringstream lines(trace->body);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("ip=", 0) == 0 || line.rfind("loc=", 0) == 0 || line.rfind("warp=", 0) == 0)
      say("RESULT: " + line);
  return 0;
}

}  // namespace tvpn
