#pragma once
// A ClientHello taken apart for tests: what a browser or our own client put on
// the wire, field by field and extension by extension, in the order sent.
// Input is untrusted (captured from real browsers, or read by a test server
// from a socket): every length is checked, and anything malformed is an error
// naming the field, never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tvpn::testing {

struct HelloExtension {
  uint16_t type = 0;
  std::string body;
};

struct HelloKeyShare {
  uint16_t group = 0;
  std::string key;
};

struct ClientHello {
  // The records the hello came in (empty when read from a bare message).
  uint16_t recordVersion = 0;
  std::vector<size_t> recordSizes;  // each record's payload length
  std::string message;              // the handshake message, its 4-byte header included

  uint16_t legacyVersion = 0;
  std::string random;
  std::string sessionId;
  size_t sessionIdOffset = 0;  // where the session id starts in `message`
  std::vector<uint16_t> cipherSuites;
  std::string compressionMethods;
  std::vector<HelloExtension> extensions;

  // Decoded from their extensions; empty (or unset) when it was not sent.
  std::string serverName;
  std::vector<uint16_t> groups;
  std::vector<HelloKeyShare> keyShares;
  std::vector<uint16_t> signatureAlgorithms;
  std::vector<uint16_t> delegatedCredentialAlgorithms;
  std::vector<uint16_t> versions;
  std::vector<std::string> alpn;
  std::vector<std::string> applicationSettings;  // ALPS: the protocols listed
  std::vector<uint16_t> certificateCompression;
  std::string ecPointFormats;
  std::string pskModes;
  std::optional<uint16_t> recordSizeLimit;
  std::optional<size_t> paddingLength;

  const HelloExtension* extension(uint16_t type) const;
  std::vector<uint16_t> extensionTypes() const;
  std::vector<uint16_t> keyShareGroups() const;
};

// The reserved GREASE values of RFC 8701: 0x0a0a, 0x1a1a, ... 0xfafa.
bool isGrease(uint16_t value);

// The hello's JA4 fingerprint (the published form: "t13d1516h2_<suites
// hash>_<extensions and signature schemes hash>") and its JA3 string
// ("771,suites,extensions,groups,point formats"), GREASE left out of both.
std::string ja4(const ClientHello& hello);
std::string ja3(const ClientHello& hello);

// How many bytes of `records` the TLS records carrying the whole ClientHello
// take; 0 while more bytes are needed. An error when the bytes are no
// handshake records or the first message is no ClientHello.
Result<size_t> clientHelloRecordsLength(std::string_view records);

// The ClientHello in TLS records (bytes after the records holding it are
// ignored), or in one handshake message with its header.
Result<ClientHello> readClientHello(std::string_view records);
Result<ClientHello> readClientHelloMessage(std::string_view message);

}  // namespace tvpn::testing
