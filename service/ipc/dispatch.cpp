// The command table: each command's reply, as clients rely on it. Commands
// that change the connection are refused to peers that may not change it.
#include <array>
#include <string_view>

#include "service/ipc.h"
#include "service/log.h"
#include "service/version.h"

namespace tvpn {
namespace {

constexpr size_t kMaxTargets = 64;
constexpr const char* kDenied =
    "permission denied: only root, the user at this computer or members of group tembrinvpn may change the "
    "connection";

Json failure(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }
Json success(Json fields = Json::object()) {
  fields["ok"] = true;
  return fields;
}

Json ping(ServiceContext& ctx, const request& req) {
  if (req.targets.size() > kMaxTargets) return failure("too many targets");
  return success({{"ms", pingKnown(ctx.saved, ctx.latency, req.targets)}});
}

Json stop(ServiceContext& ctx, const request&) {
  ctx.connection.Stop();
  return success();
}

Json start(ServiceContext& ctx, const request& req) {
  Result<uint64_t> gen = ctx.connection.startGen(req.start);
  return gen ? success() : failure(gen.error().message);
}

Json state(ServiceContext& ctx, const request&) { return control::encodeState(ctx.connection.State()); }

Json device(ServiceContext& ctx, const request&) { return DeviceInfo(ctx.device); }

Json connect(ServiceContext& ctx, const request& req) {
  Result<std::string> name = ctx.connectByLocation.start(req.location);
  return name ? success({{"location", *name}}) : failure(name.error().message);
}

Json version(ServiceContext&, const request&) { return Json{{"version", kVersion}}; }

Json settings(ServiceContext& ctx, const request&) {
  return success({{"lockdown", ctx.connection.currentSettings()}});
}

Json locations(ServiceContext& ctx, const request&) {
  return success({{"locations", publicLocations(ctx.saved, ctx.latency)}});
}

Json setLockdown(ServiceContext& ctx, const request& req) {
  if (!req.lockdown) return failure("lockdown missing");
  if (Status stored = ctx.connection.SetLockdown(*req.lockdown); !stored) return failure(stored.error().message);
  return success({{"lockdown", *req.lockdown}});
}

Json setLocationsCommand(ServiceContext& ctx, const request& req) {
  if (Status stored = setLocations(ctx.saved, req); !stored) return failure(stored.error().message);
  return success({{"count", req.locations.size()}});
}

struct Command {
  std::string_view name;
  bool changesConnection;
  Json (*run)(ServiceContext&, const request&);
};

namespace cmd = control::cmd;

constexpr std::array<Command, 11> kCommands = {{
    {cmd::kPing, false, ping},
    {cmd::kStop, true, stop},
    {cmd::kStart, true, start},
    {cmd::kState, false, state},
    {cmd::kDevice, false, device},
    {cmd::kConnect, true, connect},
    {cmd::kVersion, false, version},
    {cmd::kSettings, false, settings},
    {cmd::kLocations, false, locations},
    {cmd::kSetLockdown, true, setLockdown},
    {cmd::kSetLocations, true, setLocationsCommand},
}};

}  // namespace

Json dispatch(ServiceContext& ctx, const request& req, const Caller& caller) {
  for (const Command& c : kCommands) {
    if (c.name != req.cmd) continue;
    if (c.changesConnection && !caller.mayChange) {
      logf("denied %s from uid %d", req.cmd, caller.peer ? static_cast<long long>(caller.peer->uid) : -1LL);
      return failure(kDenied);
    }
    return c.run(ctx, req);
  }
  return failure("unknown command");
}

}  // namespace tvpn
