/*
 * Turns epoch seconds into short English texts, with a fixed text for unknown moments.
 */
#include "app/ui/dates.h"

#include <ctime>

#include "common/format.h"

namespace tvpn::ui {

std::int64_t nowSeconds() { return std::int64_t(std::time(nullptr)); }

std::string formatAgo(std::optional<std::int64_t> seen, std::int64_t now) {
  if (!seen || *seen <= 0) return "Not seen in the app";
  std::int64_t elapsed = now - *seen;  // negative for a moment in the future
  // Whole units of elapsed time, not calendar days: 100000 seconds are 27 hours and 1 day, so
  // "Seen yesterday".
  std::int64_t hours = elapsed / 3600, days = elapsed / 86400;
  // A future moment also ends here, being below 3600.
  if (elapsed < 3600) return "Seen just now";
  if (hours < 24) return "Seen today";
  if (days < 2) return "Seen yesterday";
  if (days < 14) return format("Seen %d days ago", days);
  // From 14 days on the quotient is at least 2, so the plural fits.
  return format("Seen %d weeks ago", days / 7);
}

std::string formatDate(std::int64_t seconds) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (seconds < 1) return "\u2014";
  std::time_t t = std::time_t(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "\u2014";
  return format("%d %s %d", local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900);
}

}  // namespace tvpn::ui
