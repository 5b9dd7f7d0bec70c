#pragma once
// The VLESS headers. Request: version 0, the user's id, the addons block
// (a length byte, then the protobuf message {1: flow} when a flow is set,
// nothing for no flow), the command, then the destination as vnext.h
// writes it. Response: version, addons length, addons (which we do not
// use).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "proxy/core/destination.h"
#include "proxy/core/stream.h"
#include "proxy/outbound/server_refusal.h"
#include "proxy/outbound/vnext.h"

namespace tvpn::proxy {

constexpr uint8_t kVlessTcp = 1, kVlessUdp = 2;
constexpr size_t kVlessResponseMax = 2 + 255;

// `flow` is the name the server is told ("" for none); at most 127 bytes,
// so that its protobuf length is one byte.
std::string vlessRequest(const UserId& id, uint8_t command, const Destination& to, std::string_view flow = {});

// How many more bytes the response header needs after the `got` bytes
// read so far: 0 once it is complete, -1 when it is not a response of
// version 0. Callers read no more than that, so nothing past the header is
// taken.
int vlessResponseNeeds(std::span<const uint8_t> got);

// The response header read off the stream below, no further than it
// reaches; an end before it counts as the server's refusal.
class VlessResponse {
 public:
  VlessResponse(std::shared_ptr<ServerRefusal> refusal, ServerAddress server)
      : refusal_(std::move(refusal)), server_(std::move(server)) {}
  // 1 once the header is in, else what reading gave (a negative errno).
  ssize_t read(Stream& below);
  bool done() const { return need_ == 0; }

 private:
  std::shared_ptr<ServerRefusal> refusal_;
  ServerAddress server_;
  uint8_t head_[kVlessResponseMax];
  size_t got_ = 0;
  int need_ = 2;
};

}  // namespace tvpn::proxy
