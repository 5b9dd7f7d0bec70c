#include "app/account_model.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tvpn {
namespace {

Json unbound() { return Json{{"mode", "none"}}; }

// A member as a whole number: an integer, or a number with no fraction.
std::optional<long long> integerOf(const Json& object, const char* key) {
  const Json* v = object.is_object() ? findMember(object, key) : nullptr;
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) return std::nullopt;
  return static_cast<long long>(d);
}

bool isTrue(const Json& object, const char* key) {
  const Json* v = object.is_object() ? findMember(object, key) : nullptr;
  return v && v->is_boolean() && v->get<bool>();
}

std::string idText(long long id) { return std::to_string(id); }

}  // namespace

AccountModel::AccountModel(Api& api, ServiceClient& service, AppPreferences& prefs, ConnectionModel& connection,
                           std::function<void()> changed)
    : api_(api), service_(service), prefs_(prefs), connection_(connection), changed_(std::move(changed)) {}

AccountModel::~AccountModel() {
  if (retry_) g_source_remove(retry_);
}

void AccountModel::setPhase(Phase next) {
  phase = next;
  changed_();
}

void AccountModel::attachApi() {
  api_.userAgent = "TVApp/1.0.0 (Linux)";
  api_.onBlocked = [this](const std::string& message) { onBlocked(message); };
}

toolkit::Task<void> AccountModel::endConnection() {
  if (connection_.conn != Conn::disconnected) co_await connection_.disconnect();
}

bool AccountModel::configStale() const {
  return !configAt_ || (g_get_monotonic_time() - *configAt_) / G_USEC_PER_SEC > refreshAfter_;
}

void AccountModel::onBlocked(const std::string& message) {
  blockedMessage = message;
  service_.stop().detach();  // stops any tunnel; a failure changes nothing here
  setPhase(Phase::blocked);
}

toolkit::Task<void> AccountModel::start() {
  startError.reset();
  setPhase(Phase::loading);
  if (!co_await loadDevice()) {
    if (!serviceDown && !startError) startError = "This computer could not be identified.";
    changed_();
    co_return;
  }
  api_.token = tokens.read();
  if (!api_.token) {
    setPhase(Phase::signIn);
    co_return;
  }
  ApiStatus done = co_await loadAccount();
  if (done) done = co_await resolve();
  if (phase == Phase::home && connection_.connectOnStart && connection_.conn == Conn::disconnected &&
      !connection_.locations.empty()) {
    connection_.connect().detach();
  }
  if (done) co_return;
  if (done.error().status == 401) {
    co_await forgetToken();
    setPhase(Phase::signIn);
  } else if (phase != Phase::blocked) {
    startError = done.error().message;
    changed_();
  }
}

toolkit::Task<bool> AccountModel::loadDevice() {
  if (!textOf(device, "hwid").empty()) co_return true;
  ServiceResult<Json> info = co_await service_.deviceInfo();
  if (!info) {
    if (info.error().notRunning) {
      serviceDown = true;
      scheduleRetry();
    } else {
      startError = info.error().message;
    }
    co_return false;
  }
  device = std::move(*info);
  serviceDown = false;
  co_await connection_.readLockdown();
  const Json* hwid = findMember(device, "hwid");
  co_return hwid && hwid->is_string() && !hwid->get<std::string>().empty();
}

// At most one retry is pending, however many start-ups overlap.
void AccountModel::scheduleRetry() {
  if (retry_) g_source_remove(retry_);
  retry_ = g_timeout_add(
      retryMs,
      [](gpointer self) -> gboolean {
        auto* account = static_cast<AccountModel*>(self);
        account->retry_ = 0;
        account->start().detach();
        return G_SOURCE_REMOVE;
      },
      this);
}

toolkit::Task<ApiStatus> AccountModel::loadAccount() {
  ApiResult reply = co_await api_.get("/account");
  if (!reply) co_return reply.error();
  const Json* b = findMember(*reply, "binding");
  if (!b || !b->is_object()) {
    co_return ApiError{200, "bad_response", "Unexpected answer from the server (200).", Json::object()};
  }
  binding = *b;
  account = std::move(*reply);
  co_return ApiStatus();
}

toolkit::Task<ApiStatus> AccountModel::resolve() {
  report();
  if (isPaid()) {
    ApiStatus loaded = co_await loadConfig();
    if (!loaded) co_return loaded;
    // A "/config" that found this computer unbound has resolved again.
    if (isPaid()) setPhase(Phase::home);
    co_return ApiStatus();
  }
  std::vector<Json> active = activeServices();
  if (active.size() == 1) {
    std::optional<long long> id = integerOf(active.front(), "id");
    co_return co_await bind(id.value_or(0));
  }
  if (active.empty()) {
    connection_.locations.clear();
    expired = !services().empty();
    setPhase(Phase::home);
  } else {
    setPhase(Phase::pickService);
  }
  co_return ApiStatus();
}

void AccountModel::report() {
  if (reported_ || !api_.token) return;
  reported_ = true;
  api_.post("/device/report", Json{{"device", deviceBody()}}).detach();
}

// ---- sign-in, services, devices -------------------------------------------

toolkit::Task<ApiResult> AccountModel::requestCode(std::string email) {
  // Built apart from the co_await: g++ 12 miscompiles an initializer list there.
  Json body{{"email", email}};
  co_return co_await api_.post("/auth/request", std::move(body));
}

toolkit::Task<ApiStatus> AccountModel::verifyCode(std::string email, std::string code) {
  Json body{{"email", email}, {"code", code}, {"device", deviceBody()}};
  ApiResult reply = co_await api_.post("/auth/verify", std::move(body));
  if (!reply) co_return reply.error();
  std::string token = textOf(*reply, "token");
  api_.token = token;
  if (Status written = tokens.write(token); !written) {
    co_return ApiError{0, "error", written.error().message, Json::object()};
  }
  const Json* acc = findMember(*reply, "account");
  account = acc && acc->is_object() ? *acc : Json::object();
  const Json* b = findMember(*account, "binding");
  binding = b && b->is_object() ? *b : unbound();
  setPhase(Phase::loading);
  ApiStatus resolved = co_await resolve();
  // Without a message the loading screen would offer no way out.
  if (!resolved && phase == Phase::loading) {
    startError = resolved.error().message;
    changed_();
  }
  co_return resolved;
}

toolkit::Task<ApiStatus> AccountModel::bind(long long serviceId) {
  ApiResult reply = co_await api_.post("/services/" + idText(serviceId) + "/bind");
  if (!reply) {
    const ApiError& e = reply.error();
    const Json* full = e.code == "device_limit" ? findMember(e.data, "service") : nullptr;
    if (full && full->is_object()) {
      fullService = *full;
      setPhase(Phase::devicesFull);
      co_return ApiStatus();
    }
    co_return e;
  }
  binding = std::move(*reply);
  fullService.reset();
  ApiStatus done = co_await loadAccount();
  if (done) done = co_await loadConfig();
  if (!done) co_return done;
  if (isPaid()) setPhase(Phase::home);
  co_return ApiStatus();
}

toolkit::Task<ApiStatus> AccountModel::loadConfig() {
  ApiResult reply = co_await api_.get("/config");
  if (!reply) {
    const ApiError& e = reply.error();
    ApiStatus outcome = e;
    if (e.status == 402 || e.code == "inactive") {
      expired = true;
      connection_.dropLocations();
      outcome = ApiStatus();
    } else if (e.code == "device_removed" || e.code == "not_bound") {
      outcome = co_await loadAccount();
      if (outcome) {
        binding = unbound();
        outcome = co_await resolve();
      }
    }
    changed_();
    co_return outcome;
  }
  if (std::optional<long long> after = integerOf(*reply, "refresh_after")) {
    refreshAfter_ = static_cast<int>(std::clamp<long long>(*after, 0, INT_MAX));
  }
  configAt_ = g_get_monotonic_time();
  expired = false;
  const Json* raw = findMember(*reply, "locations");
  Json handed = raw && raw->is_array() ? *raw : Json::array();  // named: see requestCode
  co_await connection_.takeLocations(locationsFrom(*reply), std::move(handed));
  changed_();
  co_return ApiStatus();
}

toolkit::Task<void> AccountModel::pickService() {
  co_await endConnection();
  setPhase(Phase::pickService);
}

toolkit::Task<ApiResult> AccountModel::serviceDetails(long long serviceId) {
  co_return co_await api_.get("/services/" + idText(serviceId));
}

toolkit::Task<ApiResult> AccountModel::removeDevice(long long serviceId, std::string deviceId) {
  ApiResult reply = co_await api_.del("/services/" + idText(serviceId) + "/devices/" + deviceId);
  if (!reply) co_return reply;
  ApiStatus reloaded = co_await loadAccount();
  changed_();
  if (!reloaded) co_return reloaded.error();
  co_return reply;
}

toolkit::Task<ApiStatus> AccountModel::renameDevice(std::string name) {
  Json body{{"name", name}};
  ApiResult reply = co_await api_.post("/device", std::move(body));
  if (!reply) co_return reply.error();
  if (reply->is_object() && findMember(*reply, "mode")) binding = std::move(*reply);
  ApiStatus reloaded = co_await loadAccount();
  changed_();
  co_return reloaded;
}

toolkit::Task<ApiStatus> AccountModel::deleteAccount() {
  co_await endConnection();
  ApiResult reply = co_await api_.post("/account/delete");
  if (!reply) co_return reply.error();
  co_await forgetToken();
  setPhase(Phase::signIn);
  co_return ApiStatus();
}

toolkit::Task<void> AccountModel::signOut(bool removeDevice) {
  co_await endConnection();
  Json body{{"remove_device", removeDevice}};
  (void)co_await api_.post("/auth/logout", std::move(body));
  co_await forgetToken();
  setPhase(Phase::signIn);
}

toolkit::Task<void> AccountModel::forgetToken() {
  api_.token.reset();
  account.reset();
  binding = unbound();
  reported_ = false;
  tokens.remove();
  connection_.dropLocations();
  co_return;
}

toolkit::Task<ApiResult> AccountModel::redeem(std::string code) {
  Json body{{"code", code}};
  if (isPaid()) {
    if (const Json* id = findMember(binding, "service_id")) body["service_id"] = *id;
  }
  ApiResult reply = co_await api_.post("/vouchers/redeem", std::move(body));
  if (!reply) co_return reply;
  ApiStatus after = co_await afterNewTime(integerOf(*reply, "service_id"));
  if (!after) co_return after.error();
  co_return reply;
}

toolkit::Task<ApiStatus> AccountModel::afterNewTime(std::optional<long long> serviceId) {
  ApiStatus done = co_await loadAccount();
  if (!done) co_return done;
  if (serviceId && (!isPaid() || expired) && integerOf(binding, "service_id") != serviceId) {
    co_await endConnection();
    co_return co_await bind(*serviceId);
  }
  done = co_await loadConfig();
  changed_();
  co_return done;
}

toolkit::Task<void> AccountModel::refreshAccount() {
  if (!api_.token) co_return;
  ApiStatus done = co_await loadAccount();
  if (done) {
    changed_();
  } else if (done.error().status == 401) {
    co_await forgetToken();
    setPhase(Phase::signIn);
  }
}

toolkit::Task<void> AccountModel::acceptPrivacy() {
  prefs_.storeFlag("privacy_ok", true);
  co_await start();
}

// ---- getters ----------------------------------------------------------------

std::vector<Json> AccountModel::services() const {
  std::vector<Json> out;
  const Json* list = account ? findMember(*account, "services") : nullptr;
  if (!list || !list->is_array()) return out;
  for (const Json& s : *list) {
    if (s.is_object()) out.push_back(s);
  }
  return out;
}

std::vector<Json> AccountModel::activeServices() const {
  std::vector<Json> out;
  for (Json& s : services()) {
    if (isTrue(s, "active")) out.push_back(std::move(s));
  }
  return out;
}

bool AccountModel::isPaid() const { return textOf(binding, "mode") == "service"; }

std::optional<Json> AccountModel::currentService() const {
  if (!isPaid()) return std::nullopt;
  const Json* bound = findMember(binding, "service_id");
  for (Json& s : services()) {
    const Json* id = findMember(s, "id");
    if (bound && id && *id == *bound) return s;
  }
  return std::nullopt;
}

std::string AccountModel::email() const { return account ? textOf(*account, "email") : ""; }

std::string AccountModel::deviceName() const {
  const Json* named = findMember(binding, "device");
  if (named && !named->is_null()) return textOf(binding, "device");
  return textOf(device, "name");
}

Json AccountModel::deviceBody() const {
  auto orEmpty = [this](const char* key) { return textOf(device, key); };
  std::string name = orEmpty("name");
  const Json* named = findMember(device, "name");
  return Json{{"install_id", "linux:" + orEmpty("hwid")},
              {"install_uuid", orEmpty("install_uuid")},
              {"name", named && !named->is_null() ? name : "Linux computer"},
              {"manufacturer", orEmpty("manufacturer")},
              {"model", orEmpty("model")},
              {"sdk", 0},
              {"os_name", orEmpty("os_name")},
              {"os_build", orEmpty("os_build")},
              {"emulator", isTrue(device, "vm")},
              {"rooted", false},
              {"installer", "linux-package"},
              {"store", "direct"},
              {"platform", "linux"},
              {"app_version", "1.0.0"}};
}

}  // namespace tvpn
