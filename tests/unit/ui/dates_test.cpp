/*
 * Pins down the texts of formatAgo and formatDate. formatAgo gets the current time as an argument,
 * so its table needs no real clock. formatDate depends on the time zone, so its tests run in a
 * fixture that switches TZ and puts it back.
 */
#include "app/ui/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tvpn::ui {
namespace {

constexpr std::int64_t kNow = 1'750'000'000;  // a fixed clock
constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400;

// Days and weeks are rounded down: one second short of 14 days is still 13 days, and 400 / 7 =
// 57.1 gives 57 weeks. "Yesterday" means 24 to under 48 hours elapsed, not the calendar day, and a
// time in the future counts as just now.
TEST(FormatAgo, TableOfElapsedTimes) {
  struct Case {
    std::optional<std::int64_t> seen;
    const char* want;
  } cases[] = {
      {std::nullopt, "Not seen in the app"},
      {0, "Not seen in the app"},
      {-5, "Not seen in the app"},
      {kNow, "Seen just now"},
      {kNow - 59 * kMinute, "Seen just now"},
      {kNow - 60 * kMinute, "Seen today"},
      {kNow - 23 * kHour - 59 * kMinute, "Seen today"},
      {kNow - 24 * kHour, "Seen yesterday"},
      {kNow - 47 * kHour, "Seen yesterday"},
      {kNow - 48 * kHour, "Seen 2 days ago"},
      {kNow - 13 * kDay, "Seen 13 days ago"},
      {kNow - 14 * kDay + 1, "Seen 13 days ago"},
      {kNow - 14 * kDay, "Seen 2 weeks ago"},
      {kNow - 20 * kDay, "Seen 2 weeks ago"},
      {kNow - 21 * kDay, "Seen 3 weeks ago"},
      {kNow - 400 * kDay, "Seen 57 weeks ago"},
      {kNow + kHour, "Seen just now"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatAgo(c.seen, kNow), c.want) << (c.seen ? std::to_string(kNow - *c.seen) : "none") << " s ago";
  }
}

class FormatDate : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, because the setenv in zone() may invalidate the pointer from getenv. An unset TZ is
    // kept as nullopt, since an empty TZ is not the same as none.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    // Makes the C library take up the changed TZ.
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(FormatDate, BelowOneIsADash) {
  zone("UTC");
  EXPECT_EQ(formatDate(0), "\u2014");
  EXPECT_EQ(formatDate(-5), "\u2014");
  EXPECT_EQ(formatDate(1), "1 Jan 1970");
}

TEST_F(FormatDate, NoonOfNewYearIsTheSameDayFromMinusElevenToPlusEleven) {
  constexpr std::int64_t kNewYear2025Noon = 1'735'732'800;  // 2025-01-01 12:00 UTC
  // POSIX zone names count west as positive.
  for (const char* tz : {"UTC", "X+11", "X-11", "X+5:30", "X-9", "Europe/Berlin", "America/New_York"}) {
    // X+11 is eleven hours behind UTC, so noon becomes 01:00, and X-11 makes it 23:00: both still
    // 1 January.
    zone(tz);
    EXPECT_EQ(formatDate(kNewYear2025Noon), "1 Jan 2025") << tz;
  }
}

TEST_F(FormatDate, DayWithoutLeadingZeroAndEveryMonth) {
  zone("UTC");
  const char* want[] = {"5 Jan 2024", "5 Feb 2024", "5 Mar 2024", "5 Apr 2024", "5 May 2024", "5 Jun 2024",
                        "5 Jul 2024", "5 Aug 2024", "5 Sep 2024", "5 Oct 2024", "5 Nov 2024", "5 Dec 2024"};
  for (int month = 0; month < 12; ++month) {
    std::tm t{};
    // tm_year counts from 1900, so 124 is 2024.
    t.tm_year = 124;
    t.tm_mon = month;
    t.tm_mday = 5;
    t.tm_hour = 12;
    EXPECT_EQ(formatDate(std::int64_t(timegm(&t))), want[month]);
  }
  EXPECT_EQ(formatDate(1'767'139'200), "31 Dec 2025");  // 2025-12-31 00:00 UTC
}

}  // namespace
}  // namespace tvpn::ui
