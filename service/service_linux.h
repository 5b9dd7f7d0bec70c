#pragma once

namespace tvpn {
// The long-running service mode; returns the process exit status.
int runConsole();
}
