#include "proxy/outbound/vless_header.h"

#include <cerrno>

namespace tvpn::proxy {
namespace {

constexpr char kFlowField = 0x0a;  // field 1, length-delimited

}  // namespace

std::string vlessRequest(const UserId& id, uint8_t command, const Destination& to, std::string_view flow) {
  std::string out(1, '\0');
  out.append(reinterpret_cast<const char*>(id.data()), id.size());
  flow = flow.substr(0, 127);
  if (flow.empty()) {
    out += '\0';  // no addons
  } else {
    out += static_cast<char>(2 + flow.size());
    out += kFlowField;
    out += static_cast<char>(flow.size());
    out += flow;
  }
  out += static_cast<char>(command);
  appendVnextAddress(out, to);
  return out;
}

int vlessResponseNeeds(std::span<const uint8_t> got) {
  if (got.empty()) return 2;
  if (got[0] != 0) return -1;
  if (got.size() == 1) return 1;
  size_t total = 2 + got[1];
  return got.size() <= total ? static_cast<int>(total - got.size()) : -1;
}

ssize_t VlessResponse::read(Stream& below) {
  while (need_ > 0) {
    ssize_t n = below.read(head_ + got_, static_cast<size_t>(need_));
    if (n == 0) {
      refusal_->refused(server_);
      return -ECONNRESET;
    }
    if (n == -EAGAIN || n == -EINTR) return n;
    if (n < 0) {
      refusal_->refused(server_, below.brokenReason());
      return n;
    }
    got_ += static_cast<size_t>(n);
    need_ = vlessResponseNeeds(std::span<const uint8_t>(head_, got_));
    if (need_ < 0) return -EPROTO;
    if (need_ == 0) refusal_->answered();
  }
  return 1;
}

}  // namespace tvpn::proxy
