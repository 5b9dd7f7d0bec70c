#include "service/cmd/tembrinvpn/locations_listing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/format.h"
#include "service/cmd/tembrinvpn/text.h"

namespace tvpn::cli {
namespace {

struct Row {
  std::string id;
  std::string name;
  long long ms;
};

long long msOf(const Json& location) {
  auto it = location.find("ms");
  if (it == location.end() || !it->is_number()) return -1;
  if (it->is_number_integer()) return it->get<long long>();
  double v = std::trunc(it->get<double>());
  return std::isfinite(v) && std::fabs(v) < 9e18 ? static_cast<long long>(v) : -1;
}

}  // namespace

std::string locationsListing(const Json& reply) {
  auto list = reply.find("locations");
  if (list == reply.end() || !list->is_array() || list->empty())
    return "No locations yet. Open the TembrinVPN app and sign in once.\n";
  std::vector<Row> rows;
  for (const auto& location : *list) {
    if (!location.is_object()) {
      rows.push_back({"", "", -1});
      continue;
    }
    rows.push_back({plainOf(location, "country"), plainOf(location, "name"), msOf(location)});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return lowerText(a.name) < lowerText(b.name); });
  std::string out = format("%-5s %s\n", "auto", "Fastest");
  for (const auto& r : rows)
    out += format("%-5s %-16s %s\n", lowerText(r.id), r.name, r.ms >= 0 ? format("%d ms", r.ms) : "unreachable");
  return out;
}

}  // namespace tvpn::cli
