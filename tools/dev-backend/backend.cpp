/*
 * Answers the API's requests from maps in memory. handle checks the body's shape, lets the two
 * sign-in routes through, and for the rest turns the token into a session whose account and device
 * both still exist; the handlers depend on that check when they call devices_.at. requestCode
 * leaves a pending code that verifyCode trades for a session. A device's serviceId is the only
 * record of a binding, so slot counts and device lists come from a scan of devices_. Nothing here
 * locks, so calls must not overlap.
 */
#include "tools/dev-backend/backend.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace devbackend {
namespace {

Reply fail(int status, const char* code, const char* message, Json data = Json::object()) {
  return Reply{status, Json{{"code", code}, {"message", message}, {"data", std::move(data)}}};
}

Reply unauthorized() { return fail(401, "unauthorized", "Please sign in again."); }
Reply notFound(const char* what) { return fail(404, "not_found", what); }

// A missing key, a value of another type and a non-object all read as empty text, so {"email": 5}
// is treated like no e-mail at all.
std::string text(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

int64_t integer(const Json& object, const char* key, int64_t fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<int64_t>() : fallback;
}

// Null stands for both a missing key and an explicit null; redeem relies on that to tell "no
// service named" from a wrong one.
Json member(const Json& object, const char* key) {
  if (!object.is_object()) return Json();
  auto it = object.find(key);
  return it != object.end() ? *it : Json();
}

bool flag(const Json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string trim(std::string s) {
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), [](unsigned char c) { return !std::isspace(c); }));
  s.erase(std::find_if(s.rbegin(), s.rend(), [](unsigned char c) { return !std::isspace(c); }).base(), s.end());
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A rough shape test: "a@b" passes (at is 1, and 2 < 3), "@b" fails because at is 0, and "a@"
// fails because 1 + 1 is not below 2.
bool plausibleEmail(const std::string& e) {
  size_t at = e.find('@');
  return at != std::string::npos && at > 0 && at + 1 < e.size() && e.size() <= 254 &&
         e.find_first_of(" \t\r\n") == std::string::npos;
}

std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  gchar** parts = g_strsplit(path.c_str(), "/", -1);
  for (gchar** p = parts; *p; p++) {
    // Empty parts are dropped, so "/services//7/" gives the same two segments as "/services/7".
    if (**p) out.emplace_back(*p);
  }
  g_strfreev(parts);
  return out;
}

std::optional<int> number(const std::string& s) {
  // Nine digits at most keep the value, up to 999999999, within a 32-bit int, so std::stoi cannot
  // overflow; a sign is refused because only digits pass.
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), ::isdigit)) return std::nullopt;
  return std::stoi(s);
}

}  // namespace

tvpn::Result<Backend> Backend::fromFixture(const Json& f) {
  if (!f.is_object()) return tvpn::Error{"fixture: not a JSON object"};
  Backend b;
  b.now = [] { return g_get_real_time() / G_USEC_PER_SEC; };
  const int64_t now = b.now();
  const Json settings = f.value("settings", Json::object());
  b.settings_.resendSeconds = static_cast<int>(integer(settings, "resend_seconds", 60));
  b.settings_.attempts = static_cast<int>(integer(settings, "attempts", 5));
  b.settings_.codeSeconds = static_cast<int>(integer(settings, "code_seconds", 600));
  b.settings_.refreshAfter = static_cast<int>(integer(settings, "refresh_after", 21600));
  b.settings_.fixedCode = text(settings, "fixed_code");

  // Accounts load first because services and devices are refused when their owner is not among
  // them. E-mails are lower-cased here as at sign-in, so the keys agree.
  for (const Json& a : f.value("accounts", Json::array())) {
    std::string email = lower(text(a, "email"));
    if (email.empty()) return tvpn::Error{"fixture: an account without email"};
    b.accounts_[email] = Account{email, flag(a, "blocked", false)};
  }
  for (const Json& s : f.value("services", Json::array())) {
    Service svc;
    svc.id = static_cast<int>(integer(s, "id", b.nextService_));
    svc.owner = lower(text(s, "owner"));
    svc.plan = text(s, "plan");
    // An explicit "expires" wins over "days_left": 2 days left gives now + 172800, and a negative
    // number gives a service that has already ended.
    svc.expires = integer(s, "expires", now + integer(s, "days_left", 30) * 86400);
    svc.deviceLimit = static_cast<int>(integer(s, "device_limit", 1));
    svc.enabled = flag(s, "active", true);
    if (!b.accounts_.count(svc.owner)) return tvpn::Error{"fixture: service " + std::to_string(svc.id) + " has no owner"};
    b.services_[svc.id] = svc;
    // Stays above the highest id so far: after ids 7 and 3 it is max(8, 4) = 8, so a service that
    // redeem makes later cannot land on a taken id.
    b.nextService_ = std::max(b.nextService_, svc.id + 1);
  }
  for (const Json& d : f.value("devices", Json::array())) {
    Device dev;
    dev.id = text(d, "id").empty() ? "dev-" + std::to_string(b.nextDevice_++) : text(d, "id");
    dev.owner = lower(text(d, "owner"));
    dev.name = text(d, "name");
    dev.installId = text(d, "install_id");
    dev.serviceId = static_cast<int>(integer(d, "service_id", 0));
    dev.lastSeen = now - integer(d, "seen_ago", 3600);
    if (!b.accounts_.count(dev.owner)) return tvpn::Error{"fixture: device " + dev.id + " has no owner"};
    b.devices_[dev.id] = dev;
  }
  for (const Json& t : f.value("tokens", Json::array())) {
    // Tokens are not checked against accounts or devices here; handle answers 401 for a session
    // whose account or device does not exist.
    b.sessions_[text(t, "token")] = Session{lower(text(t, "email")), text(t, "device")};
  }
  for (const Json& v : f.value("vouchers", Json::array())) {
    b.vouchers_[upper(text(v, "code"))] = Voucher{text(v, "plan").empty() ? "Premium" : text(v, "plan"),
                                                 static_cast<int>(integer(v, "days", 30)),
                                                 static_cast<int>(integer(v, "device_limit", 5)), false};
  }
  b.locations_ = f.value("locations", Json::array());
  if (!b.locations_.is_array()) return tvpn::Error{"fixture: locations is not a list"};
  return b;
}

Reply Backend::handle(const ApiRequest& r) {
  const std::vector<std::string> seg = segments(r.path);
  // The key holds only the method and the first segment, so the segment count is tested beside it:
  // "POST /device/report" gives "POST device" with two segments.
  const std::string route = r.method + " " + (seg.empty() ? "" : seg[0]);
  const Json& body = r.body;
  if (!body.is_null() && !body.is_object()) return fail(400, "bad_request", "The request could not be read.");

  if (route == "POST auth" && seg.size() == 2 && seg[1] == "request") return requestCode(body);
  if (route == "POST auth" && seg.size() == 2 && seg[1] == "verify") return verifyCode(body);

  auto found = sessions_.find(r.token);
  if (r.token.empty() || found == sessions_.end() || !accounts_.count(found->second.email) ||
      !devices_.count(found->second.deviceId)) {
    return unauthorized();
  }
  // A copy, because logout erases sessions_ entries while its test still reads s; a reference
  // would dangle after the first match.
  const Session s = found->second;
  if (accounts_[s.email].blocked) return fail(403, "blocked", "Access from this account has been stopped.");

  const size_t n = seg.size();
  if (route == "POST auth" && n == 2 && seg[1] == "logout") return logout(s, body);
  if (route == "GET account" && n == 1) return account(s);
  if (route == "POST account" && n == 2 && seg[1] == "delete") return deleteAccount(s);
  if (route == "GET config" && n == 1) return config(s);
  if (route == "POST device" && n == 1) return renameDevice(s, body);
  if (route == "POST device" && n == 2 && seg[1] == "report") return reportDevice(s, body);
  if (route == "POST vouchers" && n == 2 && seg[1] == "redeem") return redeem(s, body);
  std::optional<int> id = n >= 2 ? number(seg[1]) : std::nullopt;
  if (seg[0] == "services" && id) {
    if (r.method == "POST" && n == 3 && seg[2] == "bind") return bind(s, *id);
    if (r.method == "GET" && n == 2) return serviceDetails(s, *id);
    if (r.method == "DELETE" && n == 4 && seg[2] == "devices") return removeDevice(s, *id, seg[3]);
  }
  // A known path with the wrong method, or a service id that is not a number, also ends here and
  // gets 404.
  return notFound("No such endpoint.");
}

Reply Backend::requestCode(const Json& body) {
  const std::string email = lower(trim(text(body, "email")));
  if (!plausibleEmail(email)) return fail(400, "invalid_email", "Enter a valid e-mail address.");
  const int64_t t = now();
  auto pending = codes_.find(email);
  // With a wait of 60 seconds and a code sent 15 seconds ago, the answer carries retry_after 45,
  // and the stored code is left untouched.
  if (pending != codes_.end() && t - pending->second.sentAt < settings_.resendSeconds) {
    int64_t wait = settings_.resendSeconds - (t - pending->second.sentAt);
    return fail(429, "too_soon", "Please wait before asking for another code.", Json{{"retry_after", wait}});
  }
  std::string code = settings_.fixedCode;
  if (code.empty()) {
    char digits[8];
    // The upper bound is exclusive, so the range is 0 to 999999, and the padding keeps six digits:
    // 42 becomes 000042.
    g_snprintf(digits, sizeof digits, "%06d", g_random_int_range(0, 1000000));
    code = digits;
  }
  codes_[email] = PendingCode{code, t, settings_.attempts};
  if (onCode) onCode(email, code);
  return Reply{200, Json{{"resend_in", settings_.resendSeconds}}};
}

Reply Backend::verifyCode(const Json& body) {
  const std::string email = lower(trim(text(body, "email")));
  const std::string code = trim(text(body, "code"));
  auto pending = codes_.find(email);
  // A code exactly codeSeconds old still counts. No code and a stale one get the same answer.
  if (pending == codes_.end() || now() - pending->second.sentAt > settings_.codeSeconds) {
    if (pending != codes_.end()) codes_.erase(pending);
    return fail(400, "code_expired", "This code has expired. Ask for a new one.");
  }
  if (code != pending->second.code) {
    // With 5 attempts, wrong codes 1 to 4 report 4, 3, 2 and 1 left; the fifth reaches 0 and drops
    // the code, so even the right one fails after it.
    int left = --pending->second.attemptsLeft;
    if (left <= 0) {
      codes_.erase(pending);
      return fail(400, "too_many_attempts", "Too many wrong codes. Ask for a new one.", Json{{"attempts_left", 0}});
    }
    return fail(400, "wrong_code", "That code is not right.", Json{{"attempts_left", left}});
  }
  codes_.erase(pending);
  if (!accounts_.count(email)) accounts_[email] = Account{email, false};

  const Json device = member(body, "device");
  const std::string installId = text(device, "install_id");
  // The same installation signing in again under the same e-mail gets its old device back, with
  // its name and service binding. An empty install id never matches, so each such sign-in adds a
  // device.
  auto known = std::find_if(devices_.begin(), devices_.end(), [&](const auto& e) {
    return e.second.owner == email && !installId.empty() && e.second.installId == installId;
  });
  std::string deviceId;
  if (known != devices_.end()) {
    deviceId = known->first;
  } else {
    Device d;
    d.id = "dev-" + std::to_string(nextDevice_++);
    while (devices_.count(d.id)) d.id = "dev-" + std::to_string(nextDevice_++);
    d.owner = email;
    d.name = text(device, "name").empty() ? "Linux computer" : text(device, "name");
    d.installId = installId;
    deviceId = d.id;
    devices_[d.id] = d;
  }
  devices_[deviceId].lastSeen = now();
  devices_[deviceId].report = device.is_object() ? device : Json::object();
  const std::string token = newToken();
  sessions_[token] = Session{email, deviceId};
  Reply acc = account(sessions_[token]);
  if (accounts_[email].blocked) return fail(403, "blocked", "Access from this account has been stopped.");
  return Reply{200, Json{{"token", token}, {"account", acc.body}}};
}

Reply Backend::logout(const Session& s, const Json& body) {
  if (flag(body, "remove_device", false)) devices_.erase(s.deviceId);
  // Ends every session this e-mail has on this device, not just the token in use.
  std::erase_if(sessions_, [&](const auto& e) { return e.second.deviceId == s.deviceId && e.second.email == s.email; });
  return Reply{};
}

Reply Backend::account(const Session& s) {
  const Device& d = devices_.at(s.deviceId);
  Json services = Json::array();
  for (const auto& [id, svc] : services_) {
    if (svc.owner == s.email) services.push_back(serviceView(svc, d));
  }
  return Reply{200, Json{{"email", s.email}, {"binding", binding(d)}, {"services", services}}};
}

// Vouchers are not touched, so a code this account redeemed stays used.
Reply Backend::deleteAccount(const Session& s) {
  const std::string email = s.email;
  std::erase_if(services_, [&](const auto& e) { return e.second.owner == email; });
  std::erase_if(devices_, [&](const auto& e) { return e.second.owner == email; });
  std::erase_if(sessions_, [&](const auto& e) { return e.second.email == email; });
  codes_.erase(email);
  accounts_.erase(email);
  return Reply{};
}

Reply Backend::config(const Session& s) {
  Device& d = devices_.at(s.deviceId);
  d.lastSeen = now();
  // A device from the fixture can name a service that does not exist; the count test covers that
  // and keeps the at() below from throwing. removed then decides which refusal the app gets.
  if (d.serviceId == 0 || !services_.count(d.serviceId)) {
    return d.removed ? fail(403, "device_removed", "This computer was removed from its service.")
                     : fail(403, "not_bound", "Choose a service for this computer.");
  }
  if (!active(services_.at(d.serviceId))) return fail(402, "inactive", "Your service has ended.");
  return Reply{200, Json{{"locations", locations_}, {"refresh_after", settings_.refreshAfter}}};
}

Reply Backend::renameDevice(const Session& s, const Json& body) {
  const std::string name = trim(text(body, "name"));
  // The limit counts characters, not bytes: 64 Cyrillic letters take 128 bytes and still pass.
  if (name.empty() || g_utf8_strlen(name.c_str(), -1) > 64) {
    return fail(400, "bad_name", "Enter a name of at most 64 characters.");
  }
  Device& d = devices_.at(s.deviceId);
  d.name = name;
  return Reply{200, binding(d)};
}

Reply Backend::reportDevice(const Session& s, const Json& body) {
  Device& d = devices_.at(s.deviceId);
  const Json device = member(body, "device");
  if (device.is_object()) d.report = device;
  d.lastSeen = now();
  return Reply{};
}

Reply Backend::bind(const Session& s, int serviceId) {
  Service* svc = ownedService(s, serviceId);
  if (!svc) return notFound("No such service.");
  Device& d = devices_.at(s.deviceId);
  if (!active(*svc)) return fail(402, "inactive", "This service has ended.");
  // A device already on this service passes even when it is full, so binding again succeeds. With
  // a limit of 2 and two other devices bound, this one gets 409. A device that moves here from
  // another service frees its slot there.
  if (d.serviceId != svc->id && deviceCount(svc->id) >= svc->deviceLimit) {
    return fail(409, "device_limit", "All device slots of this service are taken.",
                Json{{"service", serviceDetailsView(*svc, d)}});
  }
  d.serviceId = svc->id;
  d.removed = false;
  return Reply{200, binding(d)};
}

Reply Backend::serviceDetails(const Session& s, int serviceId) {
  Service* svc = ownedService(s, serviceId);
  if (!svc) return notFound("No such service.");
  return Reply{200, serviceDetailsView(*svc, devices_.at(s.deviceId))};
}

Reply Backend::removeDevice(const Session& s, int serviceId, const std::string& deviceId) {
  Service* svc = ownedService(s, serviceId);
  if (!svc) return notFound("No such service.");
  auto it = devices_.find(deviceId);
  if (it == devices_.end() || it->second.serviceId != serviceId) return notFound("No such device.");
  it->second.serviceId = 0;
  // A device that takes itself off is just unbound, and config then says not_bound; one taken off
  // by another gets device_removed until it binds again. Its session stays valid either way.
  it->second.removed = deviceId != s.deviceId;
  return Reply{200, serviceDetailsView(*svc, devices_.at(s.deviceId))};
}

Reply Backend::redeem(const Session& s, const Json& body) {
  auto v = vouchers_.find(upper(trim(text(body, "code"))));
  if (v == vouchers_.end() || v->second.used) return fail(400, "invalid_voucher", "This voucher code is not valid.");
  const int64_t t = now();
  Service* svc = nullptr;
  const Json serviceId = member(body, "service_id");
  // A value that is not a whole number ends in 404 rather than in a new service. The voucher is
  // marked used only at the end, so a refusal here does not spend it.
  if (!serviceId.is_null()) {
    svc = serviceId.is_number_integer() ? ownedService(s, serviceId.get<int>()) : nullptr;
    if (!svc) return notFound("No such service.");
  } else {
    Service fresh;
    fresh.id = nextService_++;
    fresh.owner = s.email;
    fresh.plan = v->second.plan;
    fresh.deviceLimit = v->second.deviceLimit;
    fresh.expires = t;
    // svc has to point at the map's copy, not at the local one; std::map entries do not move when
    // others are added.
    svc = &(services_[fresh.id] = fresh);
  }
  // Time left is kept: 10 days left plus a 30-day voucher gives 40, while a service that ended 5
  // days ago gets 30 from now. An existing service keeps its plan and device limit.
  svc->expires = std::max(svc->expires, t) + int64_t{v->second.days} * 86400;
  svc->enabled = true;
  v->second.used = true;
  return Reply{200, Json{{"service_id", svc->id}}};
}

// A service ends at the very second of expires, as the comparison is strict.
bool Backend::active(const Service& svc) const { return svc.enabled && svc.expires > now(); }

int Backend::deviceCount(int serviceId) const {
  return static_cast<int>(std::count_if(devices_.begin(), devices_.end(),
                                        [&](const auto& e) { return e.second.serviceId == serviceId; }));
}

Json Backend::binding(const Device& d) const {
  if (d.serviceId && services_.count(d.serviceId)) {
    return Json{{"mode", "service"}, {"service_id", d.serviceId}, {"device", d.name}};
  }
  return Json{{"mode", "none"}, {"service_id", nullptr}, {"device", d.name}};
}

Json Backend::serviceView(const Service& svc, const Device& d) const {
  return Json{{"id", svc.id},
              {"plan", svc.plan},
              {"expires", svc.expires},
              {"device_count", deviceCount(svc.id)},
              {"device_limit", svc.deviceLimit},
              {"active", active(svc)},
              {"this_device", d.serviceId == svc.id}};
}

Json Backend::serviceDetailsView(const Service& svc, const Device& d) const {
  Json view = serviceView(svc, d);
  Json devices = Json::array();
  for (const auto& [id, dev] : devices_) {
    if (dev.serviceId == svc.id) {
      devices.push_back(Json{{"id", id}, {"name", dev.name}, {"this", id == d.id}, {"last_seen", dev.lastSeen}});
    }
  }
  view["devices"] = devices;
  return view;
}

// An unknown id and another account's service both give null, so callers answer 404 alike to both.
Backend::Service* Backend::ownedService(const Session& s, int serviceId) {
  auto it = services_.find(serviceId);
  return it != services_.end() && it->second.owner == s.email ? &it->second : nullptr;
}

std::string Backend::newToken() {
  std::string token;
  // Four random 32-bit numbers, each padded to 8 hex digits, give a fixed 32 characters; part has
  // a ninth byte for the ending zero.
  for (int i = 0; i < 4; i++) {
    char part[9];
    g_snprintf(part, sizeof part, "%08x", g_random_int());
    token += part;
  }
  return token;
}

}  // namespace devbackend
