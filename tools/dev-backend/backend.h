#pragma once
// The local backend's accounts, services, devices, vouchers and sign-in codes,
// held in memory, and the twelve endpoints of the app's backend API on top.
// No I/O here: the HTTP server feeds requests in and writes replies out.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace devbackend {

using tvpn::Json;

struct Reply {
  int status = 200;
  Json body = Json::object();
};

struct ApiRequest {
  std::string method;
  std::string path;   // below the API base path, beginning with "/"
  std::string token;  // from "Authorization: Bearer ...", empty when absent
  Json body;          // the request's JSON object, null when it had none
};

struct Settings {
  int resendSeconds = 60;   // before another code may be asked for
  int attempts = 5;         // wrong codes allowed per code
  int codeSeconds = 600;    // life of a code
  int refreshAfter = 21600; // told to the app with "/config"
  std::string fixedCode;    // every code is this one when set (demo, tests)
};

class Backend {
 public:
  // Loads the state from a fixture document (see fixtures/demo.json).
  static tvpn::Result<Backend> fromFixture(const Json& fixture);

  Reply handle(const ApiRequest& request);

  // Called with every code that is sent, to be logged and written out.
  std::function<void(const std::string& email, const std::string& code)> onCode;
  // The clock, in Unix seconds; tests of the backend may replace it.
  std::function<int64_t()> now;

  const Settings& settings() const { return settings_; }

 private:
  struct Service {
    int id = 0;
    std::string owner;
    std::string plan;
    int64_t expires = 0;
    int deviceLimit = 1;
    bool enabled = true;  // false: ended whatever its date says
  };
  struct Device {
    std::string id;
    std::string owner;
    std::string name;
    std::string installId;
    int serviceId = 0;     // 0: bound to none
    bool removed = false;  // another device took it off its service
    int64_t lastSeen = 0;
    Json report = Json::object();
  };
  struct Account {
    std::string email;
    bool blocked = false;
  };
  struct Session {
    std::string email;
    std::string deviceId;
  };
  struct PendingCode {
    std::string code;
    int64_t sentAt = 0;
    int attemptsLeft = 0;
  };
  struct Voucher {
    std::string plan;
    int days = 0;
    int deviceLimit = 5;
    bool used = false;
  };

  Reply requestCode(const Json& body);
  Reply verifyCode(const Json& body);
  Reply logout(const Session& s, const Json& body);
  Reply account(const Session& s);
  Reply deleteAccount(const Session& s);
  Reply config(const Session& s);
  Reply renameDevice(const Session& s, const Json& body);
  Reply reportDevice(const Session& s, const Json& body);
  Reply bind(const Session& s, int serviceId);
  Reply serviceDetails(const Session& s, int serviceId);
  Reply removeDevice(const Session& s, int serviceId, const std::string& deviceId);
  Reply redeem(const Session& s, const Json& body);

  bool active(const Service& svc) const;
  int deviceCount(int serviceId) const;
  Json binding(const Device& d) const;
  Json serviceView(const Service& svc, const Device& d) const;
  Json serviceDetailsView(const Service& svc, const Device& d) const;
  Service* ownedService(const Session& s, int serviceId);
  std::string newToken();

  Settings settings_;
  std::map<std::string, Account> accounts_;
  std::map<int, Service> services_;
  std::map<std::string, Device> devices_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, PendingCode> codes_;
  std::map<std::string, Voucher> vouchers_;
  Json locations_ = Json::array();
  int nextService_ = 1;
  int nextDevice_ = 1;
};

}  // namespace devbackend
