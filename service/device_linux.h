#pragma once
// What the device identity reads from this Linux system.
#include <string>

namespace tvpn {

// The whole file with white space trimmed from both ends; empty when it
// cannot be read.
std::string readTrim(const std::string& path);

// The PRETTY_NAME of an os-release file without its quotes, or "Linux".
std::string osPrettyName(const std::string& osReleasePath);

// The processor's flags line says it runs under a hypervisor.
bool hypervisorFlag(const std::string& cpuinfoPath);

// The marker file exists or the variable "container" is set.
bool inContainer(const std::string& dockerenvPath);

// The host name as the system reports it, or empty.
std::string hostName();

}  // namespace tvpn
