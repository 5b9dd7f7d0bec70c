#pragma once
// Device identity: the description of this computer that the app registers
// with the backend. The hardware id is a digest of the firmware's system
// UUID (or the machine-id), so it survives reinstalls and reboots; the
// installation UUID lives in "install.json" in the state directory.
#include <string>
#include <string_view>

#include "common/json.h"

namespace tvpn {

// The files the identity is read from; production() names the real ones.
struct DevicePaths {
  std::string productUuid;   // /sys/class/dmi/id/product_uuid
  std::string machineId;     // /etc/machine-id
  std::string sysVendor;     // /sys/class/dmi/id/sys_vendor
  std::string productName;   // /sys/class/dmi/id/product_name
  std::string kernelRelease; // /proc/sys/kernel/osrelease
  std::string osRelease;     // /etc/os-release
  std::string cpuinfo;       // /proc/cpuinfo
  std::string dockerenv;     // /.dockerenv
  std::string stateDir;      // /var/lib/tembrinvpn

  static DevicePaths production();
};

// The device information object; reading never fails it.
Json DeviceInfo(const DevicePaths& paths);

// False for texts shorter than 32 characters and for the placeholders that
// firmware writes instead of a real UUID (expects lower case).
bool usableUUID(std::string_view uuid);

// True when vendor and product name a virtualisation product.
bool looksVirtual(std::string_view vendor, std::string_view product);

// The installation UUID, made and stored when the record is missing or
// damaged; empty when no random bytes could be had.
std::string installUUID(const std::string& stateDir);

// The "device" mode: the object, indented by two spaces, on stdout.
int deviceCommand();

}  // namespace tvpn
