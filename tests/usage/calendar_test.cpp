/*
 * Checks the store calendar helpers, which number days from 1970-01-01 as day 0. The tests cover
 * parsing keys, converting both ways, long labels and weekdays, and month arithmetic. They also
 * check keys and labels relative to today, where a ManualLoop set at a fixed moment and a ScopedTz
 * must exist before the calls. The expected values show store's today following that loop's clock
 * and the zone in force.
 */
#include <gtest/gtest.h>

#include "framework/executor.h"
#include "usage/store.h"
#include "testkit.h"

namespace {

TEST(Calendar, ParseTable) {
  struct Case {
    const char* key;
    std::optional<int64_t> day;
  } cases[] = {
      {"1970-01-01", 0},
      {"1969-12-31", -1},
      {"2024-05-01", 19844},
      {"2024-5-1", 19844},
      {"+2024-05-01", 19844},
      {"2024-02-30", store::days_from_civil(2024, 3, 1)},
      {"2024-13-01", store::days_from_civil(2025, 1, 1)},
      {"2024-00-01", store::days_from_civil(2023, 12, 1)},
      {"2024-05", std::nullopt},
      {"2024-05-01-x", std::nullopt},
      {"2024-05-01 ", std::nullopt},
      {"", std::nullopt},
      {"2024--01", std::nullopt},
      {"2024-+5-01", 19844},
      {"2024--5-01", std::nullopt},
      {"x-05-01", std::nullopt},
  };
  // The expectations show that out-of-range months and days roll over (2024-02-30 becomes March 1,
  // month 0 the previous December), that each part may carry one +, and that extra or trailing
  // text is refused. For example, 19844 = 19723 days to 2024-01-01 plus 121 for January to April.
  for (const auto& c : cases) EXPECT_EQ(store::parse(c.key), c.day) << c.key;
}

TEST(Calendar, CivilRoundTripAcrossEras) {
  // The values include -146097, one full 400-year cycle, and both sides of day 0.
  for (int64_t n : {-719468LL, -146097LL, -1LL, 0LL, 59LL, 60LL, 11016LL, 19844LL, 2932896LL}) {
    auto c = store::civil_from_days(n);
    EXPECT_EQ(store::days_from_civil(c.year, c.month, c.day), n) << n;
  }
  EXPECT_EQ(store::key_of(-1), "1969-12-31");
  EXPECT_EQ(store::key_of(store::days_from_civil(2000, 2, 29)), "2000-02-29");
  EXPECT_EQ(store::key_of(store::days_from_civil(5, 1, 1)), "0005-01-01");
}

TEST(Calendar, LongLabelsAndWeekdays) {
  EXPECT_EQ(store::long_label("1970-01-01"), "Thursday, January 1, 1970");
  EXPECT_EQ(store::long_label("2024-02-29"), "Thursday, February 29, 2024");
  EXPECT_EQ(store::long_label("1969-12-29"), "Monday, December 29, 1969");
  EXPECT_EQ(store::long_label("nope"), "nope");
  // Day -3 is 1969-12-29, a Monday per the label above, so weekday counts from Monday as 0.
  EXPECT_EQ(store::weekday(-3), 0u);
}

TEST(Calendar, MonthArithmetic) {
  struct Case {
    const char* key;
    int64_t y;
    uint32_t m;
    uint32_t days;
  } cases[] = {
      {"2024-02", 2024, 2, 29}, {"2023-02", 2023, 2, 28}, {"1900-02", 1900, 2, 28}, {"2000-02", 2000, 2, 29},
      {"2024-12", 2024, 12, 31}, {"2024", 2024, 1, 31},  {"x-13", 1970, 12, 31},   {"2024-00", 2024, 1, 31},
      {"2024-05-01", 2024, 1, 31},
  };
  // split_month falls back for parts it cannot take: an unreadable year gives 1970, months 13 and
  // 0 become 12 and 1, and a missing or extra part gives month 1.
  for (const auto& c : cases) {
    auto [y, m] = store::split_month(c.key);
    EXPECT_EQ(y, c.y) << c.key;
    EXPECT_EQ(m, c.m) << c.key;
    EXPECT_EQ(store::days_in_month(c.key), c.days) << c.key;
  }
}

// Labels depend on today: the manual loop installs a clock at a known moment.
struct Today : ::testing::Test {
  testkit::ScopedTz tz{"UTC"};
  fw::ManualLoop loop{1715126400};  // 2024-05-08 00:00:00 UTC, a Wednesday
};

TEST_F(Today, KeysAndLabels) {
  EXPECT_EQ(store::now(), std::make_pair(std::string("2024-05-08"), 0u));
  EXPECT_EQ(store::date(0), "2024-05-08");
  EXPECT_EQ(store::date(1), "2024-05-07");
  // date counts days back from today, so a negative argument looks ahead.
  EXPECT_EQ(store::date(-1), "2024-05-09");
  EXPECT_EQ(store::label("2024-05-08"), "Today");
  EXPECT_EQ(store::label("2024-05-07"), "Yesterday");
  EXPECT_EQ(store::label("2024-05-03"), "May 3");
  EXPECT_EQ(store::label("2024-05-09"), "May 9");
  EXPECT_EQ(store::label("2023-12-31"), "Dec 31, 2023");
  EXPECT_EQ(store::label("garbage"), "garbage");
  EXPECT_EQ(store::when(1715126400), "Today 00:00");
  EXPECT_EQ(store::when(1715126400 - 60), "Yesterday 23:59");
  EXPECT_EQ(store::month(0), "2024-05");
  EXPECT_EQ(store::month(-1), "2024-06");
  EXPECT_EQ(store::month(12), "2023-05");
  // month counts back in months: five back from 2024-05 crosses the year into 2023-12.
  EXPECT_EQ(store::month(5), "2023-12");
}

TEST_F(Today, LocalTimeFollowsTheZone) {
  testkit::ScopedTz ny("America/New_York");
  // New York is four hours behind UTC in May, so midnight UTC is 20:00 the day before; advancing 4
  // hours reaches local midnight.
  EXPECT_EQ(store::now(), std::make_pair(std::string("2024-05-07"), 20u));
  loop.advance_seconds(4 * 3600);
  EXPECT_EQ(store::now(), std::make_pair(std::string("2024-05-08"), 0u));
}

TEST(Calendar, JanuaryStepsBackToDecember) {
  testkit::ScopedTz tz("UTC");
  fw::ManualLoop loop(1704067200 + 3600);  // 2024-01-01 01:00 UTC
  EXPECT_EQ(store::month(1), "2023-12");
  EXPECT_EQ(store::date(1), "2023-12-31");
}

}  // namespace
