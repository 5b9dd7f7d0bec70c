#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <thread>

#include "service/ipc.h"
#include "temp_dir.h"

namespace tvpn {
namespace {

class Commands : public ::testing::Test {
 protected:
  test::TempDir dir;
  NetPaths paths{dir.file("resolv.conf"), dir.file("state"), dir.file("route")};
  SavedStore saved{paths.stateDir};
  LatencyMeter latency{paths};
  Connection engine{paths};
  ConnectByLocation byLocation{engine, saved, latency};
  ServiceContext ctx{engine, byLocation, saved, latency, DevicePaths{}, {}};

  // Sends `bytes` (then ends the sending side when asked) over a fresh
  // connection served by handle(), and answers everything that came back.
  std::string exchange(const std::string& bytes, bool endSending = true, uid_t uid = 0) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd client(fds[0]);
    UniqueFd server(fds[1]);
    ::fcntl(server.get(), F_SETFL, O_NONBLOCK);
    std::thread writer([&] {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = ::send(client.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (endSending) ::shutdown(client.get(), SHUT_WR);
    });
    handle(std::move(server), Peer{uid, uid, {}}, ctx);
    writer.join();
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(client.get(), buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    return reply;
  }

  std::string call(const std::string& line, uid_t uid = 0) {
    Result<request> req = decodeRequest(line);
    EXPECT_TRUE(req.ok()) << line;
    return dumpJson(dispatch(ctx, *req, callerOf(Peer{uid, uid, {}})));
  }
};

std::string pingTargets(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) list += std::string(i ? "," : "") + R"({"host":"127.0.0.1","port":1})";
  return R"({"cmd":"ping","targets":[)" + list + "]}\n";
}

std::string repeated(const std::string& item, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out;
}

TEST_F(Commands, RequestLinesAndTheirReplies) {
  struct Case {
    std::string line;
    std::string reply;
  } cases[] = {
      {"{\"cmd\":\"version\"}\n", "{\"version\":\"1.0.0\"}\n"},
      {"{\"CMD\":\"version\"}", "{\"version\":\"1.0.0\"}\n"},  // no line feed, sending side ended
      {"{\"cmd\":\"version\"}\n{\"cmd\":\"state\"}\n", "{\"version\":\"1.0.0\"}\n"},
      {"null\n", "{\"error\":\"unknown command\",\"ok\":false}\n"},
      {"{}\n", "{\"error\":\"unknown command\",\"ok\":false}\n"},
      {"{\"cmd\":\"Version\"}\n", "{\"error\":\"unknown command\",\"ok\":false}\n"},
      {"[]\n", "{\"error\":\"bad request\",\"ok\":false}\n"},
      {"\n", "{\"error\":\"bad request\",\"ok\":false}\n"},
      {"{\"cmd\":7}\n", "{\"error\":\"bad request\",\"ok\":false}\n"},
      {"{\"cmd\":\"state\"}\n", "{\"blocking\":false,\"state\":\"disconnected\"}\n"},
      {"{\"cmd\":\"settings\"}\n", "{\"lockdown\":false,\"ok\":true}\n"},
      {"{\"cmd\":\"locations\"}\n", "{\"locations\":[],\"ok\":true}\n"},
      {pingTargets(64), "{\"ms\":[" + repeated("-1", 64) + "],\"ok\":true}\n"},
      {pingTargets(65), "{\"error\":\"too many targets\",\"ok\":false}\n"},
      {"", ""},  // closed at once: no reply
  };
  for (const Case& c : cases) EXPECT_EQ(exchange(c.line), c.reply) << c.line.substr(0, 80);
}

// Root may send a line of up to 1 MiB; a peer that may only read, 64 KiB,
// which a "ping" with 64 long host names still fits in.
TEST_F(Commands, LineLongerThanTheCallersLimitIsABadRequest) {
  auto padded = [](size_t size) {
    return "{\"cmd\":\"version\",\"pad\":\"" + std::string(size, 'a') + "\"}\n";
  };
  const std::string bad = "{\"error\":\"bad request\",\"ok\":false}\n";
  const std::string version = "{\"version\":\"1.0.0\"}\n";
  EXPECT_EQ(exchange(padded(1024 * 1024)), bad);
  EXPECT_EQ(exchange(padded(512 * 1024)), version);
  EXPECT_EQ(exchange(padded(64 * 1024), true, 65534), bad);
  EXPECT_EQ(exchange(padded(60 * 1024), true, 65534), version);
  std::string longNames = R"({"cmd":"ping","targets":[)" +
                          repeated(R"({"host":")" + std::string(253, 'h') + R"(","port":443})", 64) + "]}\n";
  EXPECT_EQ(exchange(longNames, true, 65534), "{\"ms\":[" + repeated("-1", 64) + "],\"ok\":true}\n");
}

TEST_F(Commands, ChangesAreRefusedToOtherUsersReadingIsNot) {
  const std::string denied =
      "{\"error\":\"permission denied: only root, the user at this computer or members of group tembrinvpn may "
      "change the connection\",\"ok\":false}";
  for (const char* line : {R"({"cmd":"stop"})", R"({"cmd":"start","config":"{}"})", R"({"cmd":"connect"})",
                           R"({"cmd":"set_lockdown","lockdown":true})", R"({"cmd":"set_locations"})"}) {
    EXPECT_EQ(call(line, 65534), denied) << line;
  }
  EXPECT_EQ(call(R"({"cmd":"state"})", 65534), "{\"blocking\":false,\"state\":\"disconnected\"}");
  EXPECT_EQ(call(R"({"cmd":"settings"})", 65534), "{\"lockdown\":false,\"ok\":true}");
  EXPECT_EQ(test::slurp(dir.file("state/settings.json")), "<missing>");
}

TEST_F(Commands, SetLockdownStoresTheSetting) {
  EXPECT_EQ(call(R"({"cmd":"set_lockdown"})"), "{\"error\":\"lockdown missing\",\"ok\":false}");
  EXPECT_EQ(call(R"({"cmd":"set_lockdown","lockdown":null})"), "{\"error\":\"lockdown missing\",\"ok\":false}");
  EXPECT_EQ(call(R"({"cmd":"set_lockdown","lockdown":true})"), "{\"lockdown\":true,\"ok\":true}");
  EXPECT_EQ(call(R"({"cmd":"settings"})"), "{\"lockdown\":true,\"ok\":true}");
  EXPECT_EQ(call(R"({"cmd":"set_lockdown","lockdown":false})"), "{\"lockdown\":false,\"ok\":true}");
  EXPECT_EQ(test::slurp(dir.file("state/settings.json")), "{\"lockdown\":false}");
  EXPECT_EQ(test::modeOf(dir.file("state/settings.json")), 0600u);
  EXPECT_EQ(test::modeOf(dir.file("state")), 0755u);
}

TEST_F(Commands, StartChecksItsParameters) {
  EXPECT_EQ(call(R"({"cmd":"start","config":" \n "})"), "{\"error\":\"empty config\",\"ok\":false}");
  EXPECT_EQ(call(R"({"cmd":"start","config":"{}","test_routes":["10.0.0.0/8","10.0.0.1"]})"),
            "{\"error\":\"bad test route \\\"10.0.0.1\\\"\",\"ok\":false}");
}

TEST_F(Commands, SetLocationsThenConnectByLocation) {
  EXPECT_EQ(call(R"({"cmd":"connect","location":"de"})"),
            "{\"error\":\"no locations yet: open the TembrinVPN app and sign in once\",\"ok\":false}");
  // Routes without a config: the background attempt is refused at once, so
  // nothing reaches the host.
  EXPECT_EQ(call(R"({"cmd":"set_locations","locations":[{"id":"de-1","country":"de","name":"Germany",)"
                 R"("routes":[{"type":"vless","address":"127.0.0.1","port":1}]},{"id":"x","name":"Empty"}]})"),
            "{\"count\":2,\"ok\":true}");
  EXPECT_EQ(call(R"({"cmd":"connect","location":" DE "})"), "{\"location\":\"Germany\",\"ok\":true}");
  EXPECT_EQ(call(R"({"cmd":"connect","location":"Nowhere"})"),
            "{\"error\":\"unknown location \\\"nowhere\\\"\",\"ok\":false}");
  EXPECT_EQ(call(R"({"cmd":"connect","location":"empty"})"), "{\"error\":\"location has no routes\",\"ok\":false}");
  EXPECT_EQ(call(R"({"cmd":"locations"})"),
            "{\"locations\":[{\"country\":\"de\",\"host\":\"127.0.0.1\",\"id\":\"de-1\",\"ms\":-1,\"name\":\"Germany\","
            "\"port\":1},{\"country\":\"\",\"host\":\"\",\"id\":\"x\",\"ms\":-1,\"name\":\"Empty\",\"port\":0}],"
            "\"ok\":true}");
}

}  // namespace
}  // namespace tvpn
