#include "service/device.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "service/device_linux.h"
#include "temp_dir.h"

namespace tvpn {
namespace {

std::string sha256Hex(const std::string& text) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
  }
  return out;
}

// A fixture system: every file of the identity under one folder, none
// written unless a test says so.
class Device : public ::testing::Test {
 protected:
  test::TempDir dir;
  DevicePaths paths{dir.file("product_uuid"), dir.file("machine-id"), dir.file("sys_vendor"),
                    dir.file("product_name"), dir.file("osrelease"), dir.file("os-release"),
                    dir.file("cpuinfo"), dir.file("dockerenv"), dir.file("state")};
  void SetUp() override { ::unsetenv("container"); }
};

TEST_F(Device, HardwareIdFromFirmwareOrMachineId) {
  const std::string machineId = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* productUuid;  // nullptr: no such file
    bool machineIdFile;
    std::string identifier;   // what is hashed; empty: no hwid
    const char* source;
  } cases[] = {
      {"4C4C4544-0042-3510-8057-B4C04F4E4B32\n", true, "4c4c4544-0042-3510-8057-b4c04f4e4b32", "dmi"},
      {"4c4c4544-0042-3510-8057-b4c04f4e4b32", true, "4c4c4544-0042-3510-8057-b4c04f4e4b32", "dmi"},
      {"00000000-0000-0000-0000-000000000000", true, machineId, "machine-id"},
      {"03000200-0400-0500-0006-000700080009", true, machineId, "machine-id"},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", true, machineId, "machine-id"},
      {"4c4c4544-0042-3510", true, machineId, "machine-id"},  // too short
      {nullptr, true, machineId, "machine-id"},
      {nullptr, false, "", "machine-id"},
  };
  for (const Case& c : cases) {
    std::remove(paths.productUuid.c_str());
    std::remove(paths.machineId.c_str());
    if (c.productUuid) dir.write("product_uuid", c.productUuid);
    if (c.machineIdFile) dir.write("machine-id", machineId + "\n");
    Json info = DeviceInfo(paths);
    std::string want = c.identifier.empty() ? "" : sha256Hex("tembrinvpn-linux:" + c.identifier);
    EXPECT_EQ(info["hwid"], want) << (c.productUuid ? c.productUuid : "(none)");
    EXPECT_EQ(info["hwid_source"], c.source) << (c.productUuid ? c.productUuid : "(none)");
  }
}

TEST_F(Device, PlaceholderUuidsAreNotUsable) {
  EXPECT_FALSE(usableUUID("00000000000000000000000000000000"));
  EXPECT_FALSE(usableUUID("0300020004000500000-6000700080009"));
  EXPECT_FALSE(usableUUID("0123456789abcdef0123456789abcde"));  // 31
  EXPECT_TRUE(usableUUID("0123456789abcdef0123456789abcdef0123"));  // not 32 after dashes: still usable
}

TEST_F(Device, ObjectFromFixtureFiles) {
  dir.write("sys_vendor", "  LENOVO \n");
  dir.write("product_name", "20XW\n");
  dir.write("osrelease", "6.1.0-17-amd64\n");
  dir.write("os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nPRETTY_NAME=other\n");
  dir.write("cpuinfo", "processor\t: 0\nflags\t\t: fpu vme sse2\n");
  Json info = DeviceInfo(paths);
  EXPECT_EQ(info["manufacturer"], "LENOVO");
  EXPECT_EQ(info["model"], "20XW");
  EXPECT_EQ(info["os_build"], "6.1.0-17-amd64");
  EXPECT_EQ(info["os_name"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(info["name"], hostName());
  EXPECT_EQ(info["vm"], false);
  EXPECT_EQ(info.size(), 9u);
  // The "device" mode's form: two-space indent, keys in ascending order.
  std::string text = dumpJsonIndented(info, 2);
  EXPECT_EQ(text.substr(0, 12), "{\n  \"hwid\": ");
  EXPECT_LT(text.find("\"hwid_source\""), text.find("\"install_uuid\""));
  EXPECT_LT(text.find("\"os_name\": "), text.find("\"vm\": "));
}

TEST_F(Device, PrettyName) {
  struct Case {
    const char* file;  // nullptr: missing
    const char* name;
  } cases[] = {
      {"PRETTY_NAME=\"Fedora Linux 39\"\n", "Fedora Linux 39"},
      {"PRETTY_NAME='Arch \"Linux\"'", "Arch \"Linux"},
      {"PRETTY_NAME=Alpine\\ Linux\n", "Alpine\\ Linux"},
      {"NAME=Debian\n PRETTY_NAME=\"indented\"\n", "Linux"},
      {"", "Linux"},
      {nullptr, "Linux"},
  };
  for (const Case& c : cases) {
    std::remove(paths.osRelease.c_str());
    if (c.file) dir.write("os-release", c.file);
    EXPECT_EQ(osPrettyName(paths.osRelease), c.name) << (c.file ? c.file : "(missing)");
  }
}

TEST_F(Device, VirtualisationSigns) {
  EXPECT_TRUE(looksVirtual("QEMU", "Standard PC (Q35 + ICH9, 2009)"));
  EXPECT_TRUE(looksVirtual("Microsoft Corporation", "Virtual Machine"));
  EXPECT_TRUE(looksVirtual("innotek GmbH", "VirtualBox"));
  EXPECT_FALSE(looksVirtual("Dell Inc.", "XPS 13 9310"));

  EXPECT_FALSE(DeviceInfo(paths)["vm"]);
  dir.write("cpuinfo", "processor\t: 0\nflags\t\t: fpu vme hypervisor\n");
  EXPECT_TRUE(DeviceInfo(paths)["vm"]);
  dir.write("cpuinfo", "flags\t\t: fpu\nflags\t\t: hypervisor\n");  // only the first line decides
  EXPECT_FALSE(DeviceInfo(paths)["vm"]);
  ::setenv("container", "podman", 1);
  EXPECT_TRUE(DeviceInfo(paths)["vm"]);
  ::setenv("container", "", 1);
  EXPECT_FALSE(DeviceInfo(paths)["vm"]);
  dir.write("dockerenv", "");
  EXPECT_TRUE(DeviceInfo(paths)["vm"]);
  ::unsetenv("container");
}

TEST_F(Device, InstallUuidIsKeptUnlessDamaged) {
  std::string first = installUUID(paths.stateDir);
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '4');                                     // version 4
  EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos);  // variant 1
  EXPECT_EQ(installUUID(paths.stateDir), first);
  EXPECT_EQ(test::slurp(dir.file("state/install.json")), "{\"install_uuid\":\"" + first + "\"}");
  EXPECT_EQ(test::modeOf(dir.file("state/install.json")), 0644u);

  for (std::string stored : {first.substr(0, 35), first + "0", std::string("not json")}) {
    dir.write("state/install.json", stored[0] == 'n' ? stored : "{\"install_uuid\":\"" + stored + "\"}");
    std::string fresh = installUUID(paths.stateDir);
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_NE(fresh, stored);
    EXPECT_EQ(installUUID(paths.stateDir), fresh) << "the new one is stored";
  }
  // Any 36-character text is taken as it is.
  dir.write("state/install.json", "{\"INSTALL_UUID\":\"" + std::string(36, 'x') + "\"}");
  EXPECT_EQ(installUUID(paths.stateDir), std::string(36, 'x'));
}

TEST_F(Device, UnwritableRecordGivesAFreshUuidEachTime) {
  dir.write("blocker", "a file where the state folder should be");
  std::string a = installUUID(dir.file("blocker/state"));
  std::string b = installUUID(dir.file("blocker/state"));
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tvpn
