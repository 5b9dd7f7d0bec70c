#include "proxy/outbound/vless_header.h"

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

}  // namespace tvpn::proxy
