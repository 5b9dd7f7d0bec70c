#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>

#include "service/ipc.h"
#include "service/ip_network.h"
#include "temp_dir.h"

namespace tvpn {
namespace {

TEST(PlatformListen, ModesHoldWhateverUmaskAndLeftoversSay) {
  test::TempDir dir;
  mode_t old = ::umask(077);
  ::mkdir(dir.file("run").c_str(), 0700);
  dir.write("run/service.sock", "stale");
  SocketPaths paths{dir.file("run/sub"), dir.file("run/sub/service.sock")};
  Result<Listener> first = platformListen(paths);
  ASSERT_TRUE(first.ok()) << first.error().message;
  first->fd.reset();
  // A socket file left by an earlier run is replaced.
  Result<Listener> l = platformListen(paths);
  ::umask(old);
  ASSERT_TRUE(l.ok()) << l.error().message;
  EXPECT_EQ(test::modeOf(paths.dir), 0755u);
  EXPECT_EQ(test::modeOf(paths.path), 0666u);
  struct stat st {};
  ASSERT_EQ(::stat(paths.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST(PlatformListen, FailuresNameTheStep) {
  test::TempDir dir;
  dir.write("file", "");
  Result<Listener> l = platformListen({dir.file("file/run"), dir.file("file/run/service.sock")});
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message, "mkdir " + dir.file("file") + ": not a directory");
  std::string longPath = dir.file(std::string(120, 'x'));
  EXPECT_FALSE(platformListen({dir.path(), longPath}).ok());
}

TEST(IpNetwork, AddressSlashPrefix) {
  for (const char* good : {"10.0.0.0/8", "10.1.2.3/32", "0.0.0.0/0", "fd00::/64", "::/0", "::ffff:1.2.3.4/128"})
    EXPECT_TRUE(isIpNetwork(good)) << good;
  for (const char* bad : {"", "10.0.0.0", "10.0.0.0/33", "fd00::/129", "10.0.0.0/-1", "10.0.0.0/ 8", "10.0.0/8",
                          "host/8", "10.0.0.0/8/8", "fe80::1%eth0/64", "10.0.0.0/"})
    EXPECT_FALSE(isIpNetwork(bad)) << bad;
}

}  // namespace
}  // namespace tvpn
