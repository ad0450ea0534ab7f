// The usage rooms: Overview, Daily, Weekly and Monthly on their figures, on the
// laid-out tree and on the window's state.
#include <gtest/gtest.h>

#include "pages/rooms/figures.h"
#include "rooms_fixture.h"

using namespace rooms_test;

namespace {

using Periods = RoomsTest;

// A day with `bytes` downloaded in hour `hour`.
store::Day hour_day(uint32_t hour, uint64_t bytes) {
  store::Day d;
  d.hours[hour] = {bytes, 0};
  d.total = {bytes, 0};
  return d;
}

// ------------------------------------------------------------------ Overview

TEST_F(Periods, OverviewFiguresCompareTodayWeeksAndMonths) {
  // Today is Wednesday 2026-03-11.
  int64_t t = *store::parse("2026-03-11");
  for (int64_t d = t - 20; d <= t; ++d) day(store::key_of(d), day_of(100, 0));
  day("2026-02-28", day_of(1000, 0));  // last month, after today's day of the month
  day("2026-02-11", day_of(50, 0));    // last month, on today's day of the month
  auto f = rooms::overview_figures(log(), t);
  EXPECT_EQ(f.today, 100u);
  EXPECT_EQ(f.yesterday, 100u);
  EXPECT_EQ(f.last7, 700u);
  EXPECT_EQ(f.before7, 600u + 1000);
  EXPECT_EQ(f.month, 1100u);
  EXPECT_EQ(f.last_by_now, 50u);
  EXPECT_EQ(f.last_full, 50u + 9 * 100 + 1000);
  EXPECT_EQ(f.pace, 1100u / 11 * 31);
}

TEST_F(Periods, OverviewPaceOnTheFirstAndLastMonthByNowOnThe31st) {
  // On the 1st the pace is today's total times the days of the month.
  day("2026-04-01", day_of(5, 0));
  EXPECT_EQ(rooms::overview_figures(log(), *store::parse("2026-04-01")).pace, 5u * 30);
  // On the 31st every day of a 30-day month before counts "by now".
  for (int64_t d = *store::parse("2026-04-01"); d <= *store::parse("2026-04-30"); ++d)
    day(store::key_of(d), day_of(2, 0));
  auto f = rooms::overview_figures(log(), *store::parse("2026-05-31"));
  EXPECT_EQ(f.last_full, 60u);
  EXPECT_EQ(f.last_by_now, 60u);
}

TEST_F(Periods, OverviewOfAnEmptyLogAndOfOneDay) {
  show(Room::Overview);
  EXPECT_TRUE(shows("overview", "Overview|Recording starts now|"));
  EXPECT_TRUE(shows("overview", "Today|0 B|So far|"));
  EXPECT_TRUE(shows("overview", "Last 7 days|0 B||"));
  EXPECT_TRUE(shows("overview", "This month|0 B|March 2026|"));
  EXPECT_TRUE(shows("overview", "On pace for|0 B|By the end of Mar|"));
  EXPECT_TRUE(shows("overview", "No app traffic recorded"));
  EXPECT_TRUE(shows("overview", "No network recognised yet"));

  day("2026-03-10", day_of(500, 0));
  redraw();
  EXPECT_TRUE(shows("overview", "1 day recorded since Tuesday, March 10, 2026|"));
  EXPECT_TRUE(shows("overview", "Today|0 B|-100% vs yesterday|"));
}

TEST_F(Periods, OverviewSwapsNetworksForMonthAppsUnderANetworkFilterAndStacksWhenNarrow) {
  networks(1, true);
  store::Day d = day_of(900, 100, "net0");
  d.apps["Firefox"] = {900, 100};
  d.net_apps["net0"]["Firefox"] = {900, 100};
  day(TODAY, d);
  show(Room::Overview, {1256, 2400});
  EXPECT_TRUE(shows("overview", "Networks this month|"));
  EXPECT_GT(view_window->bounds("net-0").size.width, 0);
  fw::Bounds app = view_window->bounds("ov-app-0"), net = view_window->bounds("net-0");
  EXPECT_LT(app.right(), net.left());  // side by side from 1256 px
  view->net = "net0";
  redraw();
  EXPECT_TRUE(shows("overview", "Top apps this month|"));
  EXPECT_GT(view_window->bounds("ov-mapp-0").size.width, 0);

  show(Room::Overview, {1255, 2400});
  EXPECT_EQ(view_window->bounds("ov-app-0").left(), view_window->bounds("net-0").left());
}

TEST_F(Periods, TheOldestBarOfTheLast30DaysOpensTheDailyRoomOn29DaysAgo) {
  for (int64_t d = 0; d < 30; ++d) day(store::date(d), day_of(1000, 0));
  show(Room::Overview);
  click_first_bar("ov-bars");
  EXPECT_EQ(view->room, Room::Daily);
  EXPECT_EQ(view->day, "2026-02-10");
}

// ------------------------------------------------------------------ Daily

TEST_F(Periods, DailyPeakHourWrapsPastMidnightAndTakesTheLaterOfEqualHours) {
  store::Day late = hour_day(23, 3000);
  late.hours[2] = {1000, 0};
  late.total = {4000, 0};
  day(TODAY, late);
  store::Day tie;
  tie.hours[9] = {500, 0};
  tie.hours[17] = {250, 250};
  tie.total = {750, 250};
  day("2026-03-10", tie);
  show(Room::Daily);
  EXPECT_TRUE(shows("daily", "Peak hour|23:00–00:00|3 kB · 75% of the day|")) << texts("daily");
  view->day = "2026-03-10";
  redraw();
  EXPECT_TRUE(shows("daily", "Peak hour|17:00–18:00|500 B · 50% of the day|")) << texts("daily");
}

TEST_F(Periods, DailyWithoutARecordAndWithOneDirection) {
  day("2026-03-09", day_of(400, 100));
  show(Room::Daily);
  // Today has no record: zero, no comparison, no peak hour, no apps.
  EXPECT_TRUE(shows("daily", "Total|0 B||")) << texts("daily");
  EXPECT_TRUE(shows("daily", "Peak hour|–||"));
  EXPECT_TRUE(shows("daily", "0 apps|"));
  view->day = "2026-03-10";
  view->dir = Dir::Download;
  redraw();
  EXPECT_TRUE(shows("daily", "Total|0 B|-100% vs the day before|")) << texts("daily");
  EXPECT_FALSE(shows("daily", "Download|0 B|"));  // no split tiles; the legend has Download only
  EXPECT_FALSE(shows("daily", "Upload|"));
  view->day = "not a day";
  redraw();
  EXPECT_TRUE(shows("daily", "not a day|not a day|")) << texts("daily");
}

TEST_F(Periods, AComparisonThatRoundsToZeroHasNoMinusSign) {
  struct Case {
    uint64_t now, before;
    const char* text;
  } cases[] = {{1000, 1001, "0% vs the day before"},
               {1000, 1000, "+0% vs the day before"},
               {1001, 1000, "0% vs the day before"},  // a rise that rounds to nothing, as a fall
               {994, 1000, "-1% vs the day before"},
               {0, 1000, "-100% vs the day before"}};
  for (const auto& c : cases)
    EXPECT_EQ(rooms::compare(c.now, c.before, "the day before"), std::string(c.text)) << c.now;
}

// ------------------------------------------------------------------ Weekly

TEST_F(Periods, TheCurrentWeekComparesTheSameDaysAndPacesTheAverage) {
  // Wednesday: Monday to Wednesday against Monday to Wednesday of the week before.
  for (const char* k : {"2026-03-09", "2026-03-10", "2026-03-11"}) day(k, day_of(300, 0));
  for (const char* k : {"2026-03-02", "2026-03-04", "2026-03-05"}) day(k, day_of(200, 0));
  auto f = rooms::week_figures(log(), *store::parse("2026-03-09"), *store::parse(TODAY));
  EXPECT_EQ(f.elapsed, 3);
  EXPECT_EQ(f.comparable, 400u);  // Thursday the 5th is past the stretch
  EXPECT_EQ(f.average, 300u);
  EXPECT_EQ(f.starts.back(), *store::parse("2026-03-09"));
  EXPECT_EQ(f.starts.front(), *store::parse("2026-03-09") - 77);
  show(Room::Weekly);
  EXPECT_TRUE(shows("weekly", "Week of Mar 9|Monday, March 9, 2026 – Mar 15 · 3 of 7 days recorded|"));
  EXPECT_TRUE(shows("weekly", "Total|900 B|+125% vs last week by now|")) << texts("weekly");
  EXPECT_TRUE(shows("weekly", "Daily average|300 B|Over 3 days|"));
  EXPECT_TRUE(shows("weekly", "On pace for|2.1 kB|By Mar 15|"));

  on_day("2026-03-09");  // a Monday: only the Monday before counts
  EXPECT_EQ(rooms::week_figures(log(), *store::parse("2026-03-09"), *store::parse("2026-03-09")).comparable, 200u);
}

TEST_F(Periods, APastWeekCountsItsRecordedDaysAndSteppingCrossesTheYear) {
  on_day("2026-01-07");
  for (const char* k : {"2025-12-29", "2025-12-30", "2025-12-31", "2026-01-01", "2026-01-02"}) day(k, day_of(10, 0));
  show(Room::Weekly);
  EXPECT_EQ(view->week, *store::parse("2026-01-05"));
  view_window->click("step-prev");
  view_window->frame();
  EXPECT_TRUE(shows("weekly", "Week of Dec 29|Monday, December 29, 2025 – Jan 4 · 5 of 7 days recorded|"))
      << texts("weekly");
  EXPECT_TRUE(shows("weekly", "Days recorded|5 of 7|Days Purlow was running|"));
  EXPECT_TRUE(shows("weekly", "Peak day|10 B|Friday, January 2, 2026|"));  // the later of equal days
  view_window->click("step-next");
  EXPECT_EQ(view->week, *store::parse("2026-01-05"));
}

TEST_F(Periods, ABarOfTheLastTwelveWeeksOrMonthsSelectsThatPeriod) {
  for (int64_t d = 0; d < 400; ++d) day(store::date(d), day_of(1000, 0));
  show(Room::Weekly);
  click_first_bar("week-weeks");
  EXPECT_EQ(view->week, *store::parse("2026-03-09") - 77);
  EXPECT_EQ(view->room, Room::Weekly);
  show(Room::Monthly);
  click_first_bar("mon-days", true);  // the 31st is still to come: nothing happens
  EXPECT_EQ(view->room, Room::Monthly);
  show(Room::Weekly);
  click_first_bar("week-days", true);  // Sunday, likewise
  EXPECT_EQ(view->room, Room::Weekly);
  show(Room::Monthly);
  click_first_bar("mon-year");
  EXPECT_EQ(view->month, "2025-04");
  // A day bar opens that day in the Daily room.
  click_first_bar("mon-days");
  EXPECT_EQ(view->room, Room::Daily);
  EXPECT_EQ(view->day, "2025-04-01");
}

// ------------------------------------------------------------------ Monthly

TEST_F(Periods, MonthsCompareTheSameDaysOfTheMonthBefore) {
  struct Case {
    const char* month;
    const char* today;
    int64_t elapsed;
    uint64_t comparable;  // every day of the month before holds 1 byte
  } cases[] = {
      {"2026-03", "2026-03-10", 10, 10},  // the current month: its first ten days
      {"2025-11", "2026-03-10", 30, 30},  // 30 days after October's 31
      {"2025-03", "2026-03-10", 31, 28},  // 31 days after February: all of it
      {"2026-01", "2026-03-10", 31, 31},  // January against December of the year before
  };
  for (int64_t d = *store::parse("2025-01-01"); d <= *store::parse("2026-03-10"); ++d)
    day(store::key_of(d), day_of(1, 0));
  for (const auto& c : cases) {
    auto f = rooms::month_figures(log(), c.month, *store::parse(c.today));
    EXPECT_EQ(f.elapsed, c.elapsed) << c.month;
    EXPECT_EQ(f.comparable, c.comparable) << c.month;
  }
  auto jan = rooms::month_figures(log(), "2026-01", *store::parse("2026-03-10"));
  EXPECT_EQ(jan.previous, "2025-12");
  EXPECT_EQ(jan.year.front(), "2025-04");
  EXPECT_EQ(jan.year.back(), "2026-03");
}

TEST_F(Periods, MonthlySteppingCrossesTheYearAndSelectsTheBarOfTheShownMonth) {
  on_day("2026-01-20");
  day("2025-12-05", day_of(7, 0));
  show(Room::Monthly);
  EXPECT_TRUE(shows("monthly", "January 2026|"));
  EXPECT_TRUE(shows("monthly", "On pace for|"));
  view_window->click("step-prev");
  view_window->frame();
  EXPECT_EQ(view->month, "2025-12");
  EXPECT_TRUE(shows("monthly", "December 2025|1 of 31 days recorded|")) << texts("monthly");
  EXPECT_TRUE(shows("monthly", "Days recorded|1 of 31|"));
  EXPECT_TRUE(shows("monthly", "Peak day|7 B|Friday, December 5, 2025|"));
  EXPECT_TRUE(shows("monthly", "Days in December 2025|"));
  view_window->click("step-next");
  EXPECT_EQ(view->month, "2026-01");
}

// ------------------------------------------------------------------ calendar

TEST_F(Periods, TheActivityCardShowsLast49WeeksOnA1000PxWindow) {
  for (auto [width, text] : {std::pair{1000.f, "Last 49 weeks|"}, std::pair{700.f, "Last 28 weeks|"}}) {
    show(Room::Overview, {width, 2400});
    EXPECT_TRUE(shows("overview", text)) << width;
  }
}

}  // namespace
