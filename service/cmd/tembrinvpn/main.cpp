// tembrinvpn: the command-line tool of the TembrinVPN service.
#include "service/cmd/tembrinvpn/cli.h"

int main(int argc, char** argv) { return tvpn::cli::run(argc, argv); }
