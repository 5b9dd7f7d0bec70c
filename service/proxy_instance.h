#pragma once
// Starting a proxy-engine instance from a document, for a connection and for
// the "probe" mode alike.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "proxy/engine.h"

namespace tvpn {

// Loads, creates and starts an instance. hostAddresses: server names that
// were already resolved for the kill switch, dialled at exactly these
// addresses; reversePathRecord: see proxy::Options. Errors: "engine
// config: %w", "engine: %w", "engine start: %w".
Result<std::unique_ptr<proxy::Instance>> startEngine(
    const std::string& document, std::map<std::string, std::vector<std::string>> hostAddresses = {},
    std::string reversePathRecord = "");

// The document of an instance whose SOCKS inbound listens on a given local port.
using DocumentForPort = std::function<Result<std::string>(int port)>;

// startEngine for document(port), port being free a moment ago: when another
// program took it before the instance listened there, again on another free
// port (a few times); port is then the one the instance listens on.
Result<std::unique_ptr<proxy::Instance>> startOnLocalPort(int& port, const DocumentForPort& document,
                                                          std::map<std::string, std::vector<std::string>> hostAddresses = {},
                                                          std::string reversePathRecord = "");

}  // namespace tvpn
