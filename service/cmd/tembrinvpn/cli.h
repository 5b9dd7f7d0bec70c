#pragma once

namespace tvpn::cli {
int run(int argc, char** argv);
}
