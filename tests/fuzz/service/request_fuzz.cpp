// Request lines of any shape: decoding never throws or crashes, route configs
// survive the saved-locations encoding byte for byte, and the commands that
// change nothing answer every decoded request.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "service/ipc.h"

namespace {

using namespace tvpn;

void require(bool condition) {
  if (!condition) std::abort();
}

// The state folder of the fuzzing run, removed at exit.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    char pattern[] = "/tmp/tvpn-core-fuzz-XXXXXX";
    require(::mkdtemp(pattern) != nullptr);
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

ServiceContext& context() {
  static ScratchDir scratch;
  const std::string& dir = scratch.path;
  static NetPaths paths{dir + "/resolv.conf", dir + "/state", dir + "/route"};
  static SavedStore saved(paths.stateDir);
  static LatencyMeter latency(paths);
  static Connection engine(paths);
  static ConnectByLocation byLocation(engine, saved, latency);
  static ServiceContext ctx{engine, byLocation, saved, latency, DevicePaths{dir + "/uuid", dir + "/machine-id", dir + "/vendor", dir + "/product",
                                                dir + "/osrelease", dir + "/os-release", dir + "/cpuinfo",
                                                dir + "/dockerenv", dir + "/state"}, {}};
  return ctx;
}

void checkRoundTrip(const request& req) {
  std::string encoded = "{\"locations\":" + encodeLocations(req.locations) + "}";
  Result<Json> parsed = parseJson(encoded);
  require(parsed.ok());
  std::vector<Location> back;
  require(decodeLocations(*parsed, encoded, "locations", back));
  require(back.size() == req.locations.size());
  for (size_t i = 0; i < back.size(); ++i) {
    require(back[i].routes.size() == req.locations[i].routes.size());
    for (size_t j = 0; j < back[i].routes.size(); ++j) {
      require(back[i].routes[j].config == req.locations[i].routes[j].config);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> unchanging = {"version", "state", "settings", "locations", "ping", "device", ""};
  Result<request> req = decodeRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!req) return 0;
  checkRoundTrip(*req);
  if (!unchanging.count(req->cmd)) return 0;
  Json reply = dispatch(context(), *req, Caller{Peer{65534, 65534, {}}, false});
  require(reply.is_object() && !dumpJson(reply).empty());
  return 0;
}
