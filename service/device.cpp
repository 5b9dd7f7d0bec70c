#include "service/device.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/files.h"
#include "service/device_linux.h"
#include "service/state_file.h"
#include "service/text.h"

namespace tvpn {
namespace {

constexpr const char* kInstallFile = "install.json";

std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

// SHA-256 of "tembrinvpn-linux:" and the identifier, in lower-case hex.
std::string hardwareId(const std::string& machineId) {
  if (machineId.empty()) return {};
  std::string input = "tembrinvpn-linux:" + machineId;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return hex(digest, length);
}

std::string storedInstallUUID(const std::string& stateDir) {
  Result<std::string> text = readWholeFile(joinPath(stateDir, kInstallFile));
  if (!text) return {};
  Result<Json> parsed = parseJson(*text);
  if (!parsed) return {};
  const Json* uuid = findMember(*parsed, "install_uuid");
  if (!uuid || !uuid->is_string()) return {};
  return uuid->get<std::string>();
}

}  // namespace

DevicePaths DevicePaths::production() {
  return {"/sys/class/dmi/id/product_uuid", "/etc/machine-id", "/sys/class/dmi/id/sys_vendor",
          "/sys/class/dmi/id/product_name", "/proc/sys/kernel/osrelease", "/etc/os-release",
          "/proc/cpuinfo", "/.dockerenv", "/var/lib/tembrinvpn"};
}

bool usableUUID(std::string_view uuid) {
  if (uuid.size() < 32) return false;
  std::string bare;
  std::copy_if(uuid.begin(), uuid.end(), std::back_inserter(bare), [](char c) { return c != '-'; });
  return bare != "00000000000000000000000000000000" && bare != "03000200040005000006000700080009" &&
         bare != "ffffffffffffffffffffffffffffffff";
}

bool looksVirtual(std::string_view vendor, std::string_view product) {
  static constexpr std::array<const char*, 11> kWords = {
      "vmware", "virtualbox", "innotek", "qemu", "kvm", "xen",
      "parallels", "bochs", "virtual machine", "hyper-v", "bhyve"};
  std::string both = toLower(std::string(vendor) + " " + std::string(product));
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](const char* word) { return both.find(word) != std::string::npos; });
}

std::string installUUID(const std::string& stateDir) {
  std::string stored = storedInstallUUID(stateDir);
  if (stored.size() == 36) return stored;
  unsigned char b[16];
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return {};
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string uuid = hex(b, 4) + "-" + hex(b + 4, 2) + "-" + hex(b + 6, 2) + "-" + hex(b + 8, 2) + "-" + hex(b + 10, 6);
  (void)writeStateFile(stateDir, kInstallFile, dumpJson(Json{{"install_uuid", uuid}}), 0644);
  return uuid;
}

Json DeviceInfo(const DevicePaths& paths) {
  std::string systemUuid = toLower(readTrim(paths.productUuid));
  bool fromFirmware = usableUUID(systemUuid);
  std::string machineId = fromFirmware ? systemUuid : readTrim(paths.machineId);
  std::string vendor = readTrim(paths.sysVendor);
  std::string product = readTrim(paths.productName);
  bool vm = looksVirtual(vendor, product) || hypervisorFlag(paths.cpuinfo) || inContainer(paths.dockerenv);
  return Json{{"hwid", hardwareId(machineId)},
              {"hwid_source", fromFirmware ? "dmi" : "machine-id"},
              {"install_uuid", installUUID(paths.stateDir)},
              {"name", hostName()},
              {"manufacturer", vendor},
              {"model", product},
              {"os_build", readTrim(paths.kernelRelease)},
              {"os_name", osPrettyName(paths.osRelease)},
              {"vm", vm}};
}

int deviceCommand() {
  std::string text = dumpJsonIndented(DeviceInfo(DevicePaths::production()), 2) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace tvpn
