#include "proxy/inbound/tun_rp_filter.h"

#include <fstream>

namespace tvpn::proxy {
namespace {

std::string readValue(const std::string& path) {
  std::ifstream in(path);
  std::string v;
  in >> v;
  return v;
}

bool writeValue(const std::string& path, const std::string& v) {
  std::ofstream out(path);
  out << v << '\n';
  out.close();
  return bool(out);
}

}  // namespace

std::unique_ptr<LooseReversePath> LooseReversePath::apply(const std::string& iface, const std::string& root) {
  if (iface.empty() || iface.find('/') != std::string::npos || iface == "." || iface == "..") return nullptr;
  std::string path = root + "/" + iface + "/rp_filter";
  std::string own = readValue(path), all = readValue(root + "/all/rp_filter");
  // The kernel applies the larger of "all" and the interface's own value.
  bool strict = (own == "1" && all != "2") || (all == "1" && own != "2");
  if (!strict || !writeValue(path, "2")) return nullptr;
  return std::unique_ptr<LooseReversePath>(new LooseReversePath(path, iface, own));
}

LooseReversePath::~LooseReversePath() { writeValue(path_, old_); }

}  // namespace tvpn::proxy
