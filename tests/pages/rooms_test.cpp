// The usage rooms on their figures, on the laid-out tree and on the window's
// state: Overview, Daily, Weekly, Monthly, the Apps room and an app's page.
#include "pages/rooms.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pages/rooms/apps.h"
#include "pages/rooms/figures.h"
#include "pages_fixture.h"
#include "usage/known.h"

using namespace pages_test;
using window::Dir;
using window::Room;

namespace {

// Fixture for the rooms tests. It keeps one main window in view_window and adds helpers that read
// its texts, draw it, put days into the log and click chart bars. Each call to show replaces the
// window. The destructor drops view first; view_window is a member, so it is only destroyed after
// the destructor body has run.
struct RoomsTest : Pages {
  // The texts of an element and its descendants, each followed by "|".
  std::string texts(const fw::ElementId& id) { return pages_test::texts(view_window->window().find(id)); }
  // Searches the "|"-joined texts for a substring, so an expectation such as "Today|0 B|So far|"
  // checks texts that follow one another in order. An empty text shows up as "||".
  bool shows(const fw::ElementId& room, const std::string& text) { return texts(room).find(text) != std::string::npos; }
  // A main window of `size` on `room`, drawn once.
  void show(Room room, fw::Size size = {1000, 2400}) {
    // Assigning to the unique_ptr destroys the window shown before, so every call to show starts
    // from a fresh window at the given size.
    view_window = open(size);
    view->go(room);
    // Two frames are drawn with a one-second clock advance between them. The second frame shows
    // the charts after their entry, and the bounds checks and bar clicks in the tests use that
    // state.
    view_window->frame();
    t.loop.advance(std::chrono::seconds(1));  // past the charts' entry
    view_window->frame();
  }
  void redraw() {
    // Needed after a test changes the log or the view's fields directly (day, view->day, view->dir
    // and so on), so that the next frame shows the change.
    view_window->window().refresh();
    view_window->frame();
  }
  // Overwrites any day already stored under the same key. The key is copied into a std::string to
  // index the log's days map.
  void day(std::string_view key, store::Day d) { log().days[std::string(key)] = std::move(d); }
  // Clicks the first bar met from the left (or the right) of the bar chart `id`.
  void click_first_bar(const std::string& id, bool from_right = false) {
    fw::Bounds chart = view_window->bounds(id);
    // A zero width means the chart with this id is not laid out in the window, so there would be
    // nothing to probe.
    ASSERT_GT(chart.size.width, 0) << id;
    float step = from_right ? -2 : 2;
    fw::Point at{from_right ? chart.right() - 1 : chart.left(), chart.bottom() - 40};
    for (int n = 0; n < 80 && !view->chart(id)->hovered; ++n, at.x += step) {
      view_window->window().mouse_move(at);
      view_window->frame();
    }
    ASSERT_TRUE(view->chart(id)->hovered) << id;
    // The loop has already moved `at` one step past the position that produced the hover, so
    // stepping back makes the click land on the hovered bar.
    at.x -= step;
    view_window->window().mouse_down(at);
    view_window->window().mouse_up(at);
  }
  // The view is released before view_window, the member holding its window, is destroyed.
  ~RoomsTest() override { view.reset(); }

  // Set by show; null until the first call.
  std::unique_ptr<TestWindow> view_window;
};

// A day with `bytes` downloaded in hour `hour`, and app traffic for the apps given.
store::Day hour_day(uint32_t hour, uint64_t bytes) {
  // Only the download side is filled: hour `hour` and the day's total both get `bytes` down and 0
  // up.
  store::Day d;
  d.hours[hour] = {bytes, 0};
  d.total = {bytes, 0};
  return d;
}

// ------------------------------------------------------------------ Overview

TEST_F(RoomsTest, OverviewFiguresCompareTodayWeeksAndMonths) {
  // Today is Wednesday 2026-03-11.
  int64_t t = *store::parse("2026-03-11");
  for (int64_t d = t - 20; d <= t; ++d) day(store::key_of(d), day_of(100, 0));
  day("2026-02-28", day_of(1000, 0));  // last month, after today's day of the month
  day("2026-02-11", day_of(50, 0));    // last month, on today's day of the month
  // Expected figures traced from this data. Today and yesterday are 100 each. The last 7 days (Mar
  // 5–11) give 700. The 7 days before (Feb 26–Mar 4) give six days at 100 plus February 28 at
  // 1000. March so far (11 days) gives 1100. February up to the 11th holds only the 50 B day. All
  // of February is 50 plus 9 × 100 (Feb 19–27) plus 1000.
  auto f = rooms::overview_figures(log(), t);
  EXPECT_EQ(f.today, 100u);
  EXPECT_EQ(f.yesterday, 100u);
  EXPECT_EQ(f.last7, 700u);
  EXPECT_EQ(f.before7, 600u + 1000);
  EXPECT_EQ(f.month, 1100u);
  EXPECT_EQ(f.last_by_now, 50u);
  EXPECT_EQ(f.last_full, 50u + 9 * 100 + 1000);
  // The pace is the month so far divided by the elapsed days, times the days in the month: 1100 /
  // 11 = 100, and 100 × 31 = 3100.
  EXPECT_EQ(f.pace, 1100u / 11 * 31);
}

TEST_F(RoomsTest, OverviewPaceOnTheFirstAndLastMonthByNowOnThe31st) {
  // On the 1st the pace is today's total times the days of the month.
  day("2026-04-01", day_of(5, 0));
  // 5 B on the first of a 30-day month: 5 / 1 × 30 = 150.
  EXPECT_EQ(rooms::overview_figures(log(), *store::parse("2026-04-01")).pace, 5u * 30);
  // On the 31st every day of a 30-day month before counts "by now".
  for (int64_t d = *store::parse("2026-04-01"); d <= *store::parse("2026-04-30"); ++d)
    day(store::key_of(d), day_of(2, 0));
  // On May 31 the day of the month is past April's 30 days, so all 30 April days at 2 B count by
  // now: 60, the same as the full month.
  auto f = rooms::overview_figures(log(), *store::parse("2026-05-31"));
  EXPECT_EQ(f.last_full, 60u);
  EXPECT_EQ(f.last_by_now, 60u);
}

TEST_F(RoomsTest, OverviewOfAnEmptyLogAndOfOneDay) {
  show(Room::Overview);
  // The log is empty, so every figure reads 0 B and the apps and networks cards show their empty
  // texts.
  EXPECT_TRUE(shows("overview", "Overview|Recording starts now|"));
  EXPECT_TRUE(shows("overview", "Today|0 B|So far|"));
  // The "||" is the empty caption under the figure.
  EXPECT_TRUE(shows("overview", "Last 7 days|0 B||"));
  EXPECT_TRUE(shows("overview", "This month|0 B|March 2026|"));
  EXPECT_TRUE(shows("overview", "On pace for|0 B|By the end of Mar|"));
  EXPECT_TRUE(shows("overview", "No app traffic recorded"));
  EXPECT_TRUE(shows("overview", "No network recognised yet"));

  // Yesterday gets 500 B while today has no record, so today's 0 B compares as a 100% drop.
  day("2026-03-10", day_of(500, 0));
  redraw();
  EXPECT_TRUE(shows("overview", "1 day recorded since Tuesday, March 10, 2026|"));
  EXPECT_TRUE(shows("overview", "Today|0 B|-100% vs yesterday|"));
}

TEST_F(RoomsTest, OverviewSwapsNetworksForMonthAppsUnderANetworkFilterAndStacksWhenNarrow) {
  // One network, net0, on which today's 1 kB (900 down, 100 up) is recorded for Firefox.
  networks(1, true);
  store::Day d = day_of(900, 100, "net0");
  d.apps["Firefox"] = {900, 100};
  d.net_apps["net0"]["Firefox"] = {900, 100};
  day(TODAY, d);
  show(Room::Overview, {1000, 2400});
  EXPECT_TRUE(shows("overview", "Networks this month|"));
  EXPECT_GT(view_window->bounds("net-0").size.width, 0);
  fw::Bounds app = view_window->bounds("ov-app-0"), net = view_window->bounds("net-0");
  EXPECT_LT(app.right(), net.left());  // side by side from 896 px
  // Once a network filter is set, the networks card gives way to the month's top apps.
  view->net = "net0";
  redraw();
  EXPECT_TRUE(shows("overview", "Top apps this month|"));
  EXPECT_GT(view_window->bounds("ov-mapp-0").size.width, 0);

  // One pixel below the 896 px width where the cards stand side by side: they stack, so both start
  // at the same left edge.
  show(Room::Overview, {895, 2400});
  EXPECT_EQ(view_window->bounds("ov-app-0").left(), view_window->bounds("net-0").left());
}

TEST_F(RoomsTest, TheOldestBarOfTheLast30DaysOpensTheDailyRoomOn29DaysAgo) {
  // The leftmost bar is the oldest, so the probe from the left finds it first. Twenty-nine days
  // before Wednesday March 11 is February 10.
  for (int64_t d = 0; d < 30; ++d) day(store::date(d), day_of(1000, 0));
  show(Room::Overview);
  click_first_bar("ov-bars");
  EXPECT_EQ(view->room, Room::Daily);
  EXPECT_EQ(view->day, "2026-02-10");
}

// ------------------------------------------------------------------ Daily

TEST_F(RoomsTest, DailyPeakHourWrapsPastMidnightAndTakesTheLaterOfEqualHours) {
  // Hour 23 holds 3000 of the day's 4000 B, so the peak is 23:00–00:00 at 75%.
  store::Day late = hour_day(23, 3000);
  late.hours[2] = {1000, 0};
  late.total = {4000, 0};
  day(TODAY, late);
  // Hours 9 and 17 both carry 500 B (17 has 250 each way), so the later hour wins: 17:00–18:00,
  // with 500 of 1000 B at 50%.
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

TEST_F(RoomsTest, DailyWithoutARecordAndWithOneDirection) {
  // Only March 9 is recorded, so today (March 11) and March 10 have no record.
  day("2026-03-09", day_of(400, 100));
  show(Room::Daily);
  // Today has no record: zero, no comparison, no peak hour, no apps.
  EXPECT_TRUE(shows("daily", "Total|0 B||")) << texts("daily");
  EXPECT_TRUE(shows("daily", "Peak hour|–||"));
  EXPECT_TRUE(shows("daily", "0 apps|"));
  // March 10 is compared with March 9's 500 B, which gives -100%. With only the download
  // direction, the split tiles are gone.
  view->day = "2026-03-10";
  view->dir = Dir::Download;
  redraw();
  EXPECT_TRUE(shows("daily", "Total|0 B|-100% vs the day before|")) << texts("daily");
  EXPECT_FALSE(shows("daily", "Download|0 B|"));  // no split tiles; the legend has Download only
  EXPECT_FALSE(shows("daily", "Upload|"));
  // A key that is not a date is shown as it stands, as both the title and the subtitle.
  view->day = "not a day";
  redraw();
  EXPECT_TRUE(shows("daily", "not a day|not a day|")) << texts("daily");
}

TEST_F(RoomsTest, AComparisonThatRoundsToZeroHasNoMinusSign) {
  // The cases pin the sign rule. A negative change that rounds to zero (1000 against 1001, about
  // -0.1%) prints "0%". Zero or positive prints "+". 994 against 1000 (-0.6%) rounds to -1%.
  struct Case {
    uint64_t now, before;
    const char* text;
  } cases[] = {{1000, 1001, "0% vs the day before"},
               {1000, 1000, "+0% vs the day before"},
               {1001, 1000, "+0% vs the day before"},
               {994, 1000, "-1% vs the day before"},
               {0, 1000, "-100% vs the day before"}};
  for (const auto& c : cases)
    EXPECT_EQ(rooms::compare(c.now, c.before, "the day before"), std::string(c.text)) << c.now;
}

// ------------------------------------------------------------------ Weekly

TEST_F(RoomsTest, TheCurrentWeekComparesTheSameDaysAndPacesTheAverage) {
  // Wednesday: Monday to Wednesday against Monday to Wednesday of the week before.
  for (const char* k : {"2026-03-09", "2026-03-10", "2026-03-11"}) day(k, day_of(300, 0));
  // Last week has Monday, Wednesday and Thursday at 200 B. Only Monday and Wednesday fall within
  // this week's elapsed Monday to Wednesday, so 400 is comparable.
  for (const char* k : {"2026-03-02", "2026-03-04", "2026-03-05"}) day(k, day_of(200, 0));
  // This week is 3 × 300 = 900 B. 900 against 400 is +125%, the average is 900 / 3 = 300, and the
  // pace is 300 × 7 = 2100, shown as "2.1 kB".
  auto f = rooms::week_figures(log(), *store::parse("2026-03-09"), *store::parse(TODAY));
  EXPECT_EQ(f.elapsed, 3);
  EXPECT_EQ(f.comparable, 400u);  // Thursday the 5th is past the stretch
  EXPECT_EQ(f.average, 300u);
  EXPECT_EQ(f.starts.back(), *store::parse("2026-03-09"));
  // Twelve week starts: the oldest is 11 weeks, or 77 days, before the current Monday.
  EXPECT_EQ(f.starts.front(), *store::parse("2026-03-09") - 77);
  show(Room::Weekly);
  EXPECT_TRUE(shows("weekly", "Week of Mar 9|Monday, March 9, 2026 – Mar 15 · 3 of 7 days recorded|"));
  EXPECT_TRUE(shows("weekly", "Total|900 B|+125% vs last week by now|")) << texts("weekly");
  EXPECT_TRUE(shows("weekly", "Daily average|300 B|Over 3 days|"));
  EXPECT_TRUE(shows("weekly", "On pace for|2.1 kB|By Mar 15|"));

  // On Monday only one day has elapsed, so only Monday March 2 (200 B) is compared.
  on_day("2026-03-09");  // a Monday: only the Monday before counts
  EXPECT_EQ(rooms::week_figures(log(), *store::parse("2026-03-09"), *store::parse("2026-03-09")).comparable, 200u);
}

TEST_F(RoomsTest, APastWeekCountsItsRecordedDaysAndSteppingCrossesTheYear) {
  // Wednesday January 7, 2026, so the current week starts Monday January 5. The week before spans
  // the turn of the year with five days recorded at 10 B.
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

TEST_F(RoomsTest, ABarOfTheLastTwelveWeeksOrMonthsSelectsThatPeriod) {
  // 400 days of 1000 B, so every bar in the week and month charts has traffic.
  for (int64_t d = 0; d < 400; ++d) day(store::date(d), day_of(1000, 0));
  show(Room::Weekly);
  click_first_bar("week-weeks");
  // The leftmost of the twelve week bars is 77 days before the week of March 9.
  EXPECT_EQ(view->week, *store::parse("2026-03-09") - 77);
  EXPECT_EQ(view->room, Room::Weekly);
  show(Room::Monthly);
  // Probing from the right finds March 31, which is still to come; clicking it leaves the room
  // unchanged.
  click_first_bar("mon-days", true);  // the 31st is still to come: nothing happens
  EXPECT_EQ(view->room, Room::Monthly);
  show(Room::Weekly);
  click_first_bar("week-days", true);  // Sunday, likewise
  EXPECT_EQ(view->room, Room::Weekly);
  show(Room::Monthly);
  // The year chart's leftmost bar is the oldest of twelve months ending in March 2026.
  click_first_bar("mon-year");
  EXPECT_EQ(view->month, "2025-04");
  // A day bar opens that day in the Daily room.
  click_first_bar("mon-days");
  EXPECT_EQ(view->room, Room::Daily);
  // Clicking a bar in April 2025's day chart, found first from the left, opens April 1 in the
  // Daily room.
  EXPECT_EQ(view->day, "2025-04-01");
}

// ------------------------------------------------------------------ Monthly

TEST_F(RoomsTest, MonthsCompareTheSameDaysOfTheMonthBefore) {
  struct Case {
    const char* month;
    const char* today;
    int64_t elapsed;
    // Each case expects the lesser of the elapsed days and the length of the month before. For
    // example, March 2025 runs 31 days but February 2025 holds only 28.
    uint64_t comparable;  // every day of the month before holds 1 byte
  } cases[] = {
      {"2026-03", "2026-03-10", 10, 10},  // the current month: its first ten days
      {"2025-11", "2026-03-10", 30, 30},  // 30 days after October's 31
      {"2025-03", "2026-03-10", 31, 28},  // 31 days after February: all of it
      {"2026-01", "2026-03-10", 31, 31},  // January against December of the year before
  };
  // One byte on every day from January 1, 2025 to March 10, 2026, so each comparable total counts
  // days.
  for (int64_t d = *store::parse("2025-01-01"); d <= *store::parse("2026-03-10"); ++d)
    day(store::key_of(d), day_of(1, 0));
  for (const auto& c : cases) {
    auto f = rooms::month_figures(log(), c.month, *store::parse(c.today));
    EXPECT_EQ(f.elapsed, c.elapsed) << c.month;
    EXPECT_EQ(f.comparable, c.comparable) << c.month;
  }
  auto jan = rooms::month_figures(log(), "2026-01", *store::parse("2026-03-10"));
  EXPECT_EQ(jan.previous, "2025-12");
  // The twelve year keys end at today's month, March 2026, and not at the shown month, January.
  EXPECT_EQ(jan.year.front(), "2025-04");
  EXPECT_EQ(jan.year.back(), "2026-03");
}

TEST_F(RoomsTest, MonthlySteppingCrossesTheYearAndSelectsTheBarOfTheShownMonth) {
  // January 20, 2026. December 5, 2025 is the only recorded day, holding 7 B, so December shows 1
  // of 31 days.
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

// ------------------------------------------------------------------ the frame's speed graph

// The download pixels of the sidebar's speed graph (its 36 px are scaled to
// 1.25 × the busiest sample, never less than 1.25 × 64000 B/s).
int download_pixels(TestWindow& w, const theme::Theme& th) {
  // Counts the pixels inside the speed graph's bounds whose RGB differs from the accent colour by
  // less than 40 in summed absolute channel distance. Each such pixel adds 1 through the
  // bool-to-int conversion.
  QImage img = w.frame();
  fw::Bounds g = w.bounds("speed-graph");
  QColor accent = QColor::fromRgba(th.accent.argb());
  int n = 0;
  for (int y = static_cast<int>(g.top()); y < static_cast<int>(g.bottom()); ++y)
    for (int x = static_cast<int>(g.left()); x < static_cast<int>(g.right()); ++x) {
      QColor c = img.pixelColor(x, y);
      n += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
               std::abs(c.blue() - accent.blue()) <
           40;
    }
  return n;
}

TEST_F(RoomsTest, AnEmptySpeedHistoryScalesTheGraphTo80000BytesPerSecond) {
  show(Room::Daily);
  theme::Theme th = theme::Theme::of(view_window->window());
  // Before any sample there is nothing drawn in the accent colour.
  EXPECT_EQ(download_pixels(*view_window, th), 0);
  struct Case {
    double rate;
    int height;  // of the newest 2-px column, without its dithered fringe
  } cases[] = {{32000, 14}, {64000, 29}, {128000, 29}};  // 36 × 0.4, 36 × 0.8, 36 × 0.8
  for (const auto& c : cases) {
    // Replaces the rate history with a single sample, so that sample is the busiest.
    t.app.update_global<net::Usage>([&](net::Usage& u, fw::App&) { u.rates = {{c.rate, 0}}; });
    int n = download_pixels(*view_window, th);
    // The newest column is 2 px wide, so the count is at least twice its height, plus up to 6 px
    // of fringe.
    EXPECT_GE(n, 2 * c.height) << c.rate;
    EXPECT_LE(n, 2 * c.height + 6) << c.rate;
  }
}

// ------------------------------------------------------------------ calendar

TEST_F(RoomsTest, TheActivityCardShowsLast49WeeksOnA1000PxWindow) {
  // The activity card shows 49 weeks at a 1000 px window and 28 at 700 px.
  for (auto [width, text] : {std::pair{1000.f, "Last 49 weeks|"}, std::pair{700.f, "Last 28 weeks|"}}) {
    show(Room::Overview, {width, 2400});
    EXPECT_TRUE(shows("overview", text)) << width;
  }
}

// ------------------------------------------------------------------ Apps

store::Day apps_day(size_t n) {
  // Gives n apps named "App 00" upward, where app i has 1000 × (n − i) B down and 10 up, so App 00
  // is the largest. All of the day's total is placed in hour 10.
  store::Day d;
  for (size_t i = 0; i < n; ++i) {
    store::Pair p{1000 * (n - i), 10};
    d.apps[fmt::format("App {:02}", i)] = p;
    d.total += p;
  }
  d.hours[10] = d.total;
  return d;
}

TEST_F(RoomsTest, SlicesAreTheFirstSevenThenOther) {
  theme::Theme th = theme::Theme::from(theme::DARK);
  store::UsageList nine;
  // Nine apps with 100 down to 92 B. The first seven keep their own slices, and A7 and A8 (93 +
  // 92) merge into "Other" in the faint colour.
  for (uint64_t i = 0; i < 9; ++i) nine.push_back({fmt::format("A{}", i), {100 - i, 0}});
  auto s = rooms::slices(nine, th);
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[7].name, "Other");
  EXPECT_EQ(s[7].value, 93 + 92);
  EXPECT_EQ(s[7].colour, th.faint);
  EXPECT_EQ(s[2].colour, fw::Hsla::rgb(0xFFB020));
  EXPECT_EQ(rooms::slices({{"One", {5, 5}}}, th).size(), 1u);
  EXPECT_EQ(rooms::top3_share({{"One", {5, 5}}}), 100);
  // An empty list gives a 0% share.
  EXPECT_EQ(rooms::top3_share({}), 0);
}

TEST_F(RoomsTest, TheSearchFiltersAllAppsAndEscapeEmptiesIt) {
  day(TODAY, apps_day(12));
  show(Room::Apps);
  EXPECT_TRUE(shows("apps", "Apps|12 apps used the network in the last 30 days|"));
  view_window->click("apps-search");
  view_window->frame();  // the focused field takes text input once drawn
  // A lower-case query: App 10 and App 11 stay listed while App 00 is filtered out.
  view_window->window().text_input("app 1");
  view_window->frame();
  ASSERT_EQ(view->apps_search->model.content(), "app 1");
  EXPECT_EQ(view_window->bounds("all-app-0").size.width, 0);
  EXPECT_GT(view_window->bounds("all-app-10").size.width, 0);
  EXPECT_GT(view_window->bounds("all-app-11").size.width, 0);
  // Escape empties the field and brings back the whole list.
  view_window->window().key_down("escape");
  view_window->frame();
  EXPECT_EQ(view->apps_search->model.content(), "");
  EXPECT_GT(view_window->bounds("all-app-0").size.width, 0);
}

TEST_F(RoomsTest, HoveringASliceNamesItInTheCentreAndLeavingBringsBackAllApps) {
  store::Day d;
  d.apps["Big"] = {9000, 0};
  d.apps["Small"] = {1000, 0};
  d.total = {10000, 0};
  day(TODAY, d);
  show(Room::Apps);
  EXPECT_TRUE(shows("donut-label", "All apps|"));
  EXPECT_TRUE(shows("donut-value", "10 kB|"));
  fw::Bounds box = view_window->bounds("apps-donut-box");
  fw::Point ring{box.left() + box.size.width / 2 - 72, box.top() + box.size.height / 2};
  view_window->window().mouse_move(ring);
  view_window->frame();  // the hover is found while painting …
  view_window->frame();  // … and shown by the next frame
  EXPECT_EQ(view->donut_hover, 0u);
  EXPECT_TRUE(shows("donut-label", "Big|"));
  EXPECT_TRUE(shows("donut-value", "9 kB|"));
  view_window->window().mouse_move({box.left() + box.size.width / 2, box.top() + box.size.height / 2});
  view_window->frame();
  EXPECT_EQ(view->donut_hover, std::nullopt);
  view_window->frame();
  EXPECT_TRUE(shows("donut-label", "All apps|"));
  // An index past the slices (the log shrank) shows the default centre.
  view->donut_hover = 5;
  redraw();
  EXPECT_TRUE(shows("donut-label", "All apps|"));
}

TEST_F(RoomsTest, ShowAllListsEveryAppUntilTheNextRoomChange) {
  // 45 apps, but before Show all the list stops short of index 40.
  day(TODAY, apps_day(45));
  show(Room::Apps, {1000, 4000});
  EXPECT_EQ(view_window->bounds("all-app-40").size.width, 0);
  // The Show all control's id uses the index INT64_MAX.
  view_window->click({"all-app", INT64_MAX});
  view_window->frame();
  EXPECT_GT(view_window->bounds("all-app-44").size.width, 0);
  // Entering the room again resets Show all, so index 40 is hidden once more.
  view->go(Room::Apps);
  view_window->frame();
  EXPECT_EQ(view_window->bounds("all-app-40").size.width, 0);
}

TEST_F(RoomsTest, RightNowFollowsTheDirectionAndOpensTheAppPage) {
  apps::Live live;
  live.rates = {{"Down only", {500, 0}}, {"Both ways", {100, 300}}, {"Idle", {0, 0}}};
  // The "Both" direction drops "Idle", which has no traffic. "Down only" (500) ranks above "Both
  // ways" (100 + 300 = 400).
  EXPECT_EQ(rooms::live_list(live, Dir::Both).size(), 2u);
  EXPECT_EQ(rooms::live_list(live, Dir::Both)[0].first, "Down only");
  // In the upload direction only upload rates count: "Both ways" remains, with its download
  // zeroed.
  auto up = rooms::live_list(live, Dir::Upload);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0], (std::pair<std::string, std::pair<double, double>>{"Both ways", {0, 300}}));
  t.app.set_global(std::move(live));
  show(Room::Apps);
  EXPECT_TRUE(shows({"live-app", 1}, "Both ways|"));
  // Clicking a live row opens that app's page without leaving the Apps room.
  view_window->click({"live-app", 1});
  EXPECT_EQ(view->page_app, "Both ways");
  EXPECT_EQ(view->room, Room::Apps);
}

TEST_F(RoomsTest, TheDonutCardStacksUnder640AndDropsTheSplitForOneDirection) {
  day(TODAY, apps_day(3));
  show(Room::Apps, {1000, 2400});
  fw::Bounds ring = view_window->bounds("apps-donut-box");
  // With three apps, the top three hold all the app traffic.
  EXPECT_TRUE(shows("apps-hero", "Top 3 apps: 100% of app traffic|"));
  size_t both = texts("apps-hero").size();
  show(Room::Apps, {883, 2400});  // content width 639
  // At a 639 px content width the card stacks, so the hero grows taller than the ring by more than
  // 40 px.
  EXPECT_GT(view_window->bounds("apps-hero").size.height, ring.size.height + 40);
  view->dir = Dir::Upload;
  redraw();
  // With one direction the split texts are dropped, so the joined text is shorter.
  EXPECT_LT(texts("apps-hero").size(), both);
}

// ------------------------------------------------------------------ app page

// Hosts of one app: `n` recorded ones on `net`, a guessed one, the local network.
store::Day hosts_day(size_t n, const std::string& net) {
  // The app gets n recorded hosts (host00 upward, 100 + i B each), a guessed host with 1 B, "Local
  // network" with 2 B and 4 blocked connections. That makes n + 2 hosts in all.
  store::Day d = day_of(5000, 1000, net);
  d.apps["Mail"] = {5000, 1000};
  d.net_apps[net]["Mail"] = {5000, 1000};
  for (size_t i = 0; i < n; ++i) d.hosts["Mail"][fmt::format("host{:02}.example", i)] = {100 + i, 0};
  d.hosts["Mail"]["guess.example"] = {1, 0};
  d.guessed["Mail"].insert("guess.example");
  d.hosts["Mail"]["Local network"] = {2, 0};
  d.blocked["Mail"] = 4;
  return d;
}

TEST_F(RoomsTest, AppFiguresFollowTheFiltersButBlockedAndHostsCountEveryNetwork) {
  // Today (two hosts on net0) and yesterday (one host on net1) both record Mail.
  networks(2, true);
  day(TODAY, hosts_day(2, "net0"));
  day("2026-03-10", hosts_day(1, "net1"));
  show(Room::Apps);
  view->net = "net1";
  // Under the net1 filter, the traffic comes from yesterday alone. Blocked counts add up over both
  // days (4 + 4). host00 appears on both days, so the hosts merge to host00, host01, the guessed
  // host and Local network.
  auto f = rooms::app_figures(*view->log(), log(), window::Range::Week, "Mail", Firewall{});
  EXPECT_EQ(f.pair, (store::Pair{5000, 1000}));
  EXPECT_EQ(f.blocked, 8u);
  EXPECT_EQ(f.hosts.size(), 4u);
  EXPECT_TRUE(f.guessed.contains("guess.example"));
  EXPECT_EQ(f.caption, "in the last 7 days");
}

TEST_F(RoomsTest, TheAppPageShowsThirtyHostsUntilShowAllAndBackKeepsShowAll) {
  // The 29 recorded hosts, plus the guessed host and the local network, make 31 hosts. Rows 0 to
  // 29 are shown until Show all.
  day(TODAY, hosts_day(29, ""));  // 31 hosts with the guessed one and the local network
  show(Room::Apps, {1000, 3000});
  view->page_app = "Mail";
  redraw();
  EXPECT_TRUE(shows("app-page", "Mail|6 kB in the last 30 days|"));
  EXPECT_TRUE(shows("app-page", "Blocked|4|connections in the last 30 days|"));
  EXPECT_GT(view_window->bounds({"page-host", 29}).size.width, 0);
  EXPECT_EQ(view_window->bounds({"page-host", 30}).size.width, 0);
  EXPECT_TRUE(shows("hosts-all", "Show all 31|"));
  // Recorded hosts have a switch; the guessed one and the local network an empty box.
  EXPECT_GT(view_window->bounds({"page-host-v", 0}).size.width, 0);
  view_window->click("hosts-all");
  view_window->frame();
  EXPECT_GT(view_window->bounds({"page-host", 30}).size.width, 0);
  // Switch ids step by two per row. Rows 29 and 30, the two without a switch, have none, while row
  // 28 has one.
  EXPECT_EQ(view_window->bounds({"page-host-v", 2 * 29}).size.width, 0);
  EXPECT_EQ(view_window->bounds({"page-host-v", 2 * 30}).size.width, 0);
  EXPECT_GT(view_window->bounds({"page-host-v", 2 * 28}).size.width, 0);

  // Back clears the page and bumps the generation by exactly one, while keeping Show all and the
  // room.
  uint64_t g = view->generation;
  view_window->click("app-back");
  EXPECT_EQ(view->page_app, std::nullopt);
  EXPECT_EQ(view->generation, g + 1);
  EXPECT_TRUE(view->show_all);
  EXPECT_EQ(view->room, Room::Apps);
}

TEST_F(RoomsTest, TheInspectorStandsBesideTheHostsFrom820Px) {
  day(TODAY, hosts_day(1, ""));
  // The inspector moves beside the hosts between a 1063 px and a 1064 px window. When it stands
  // beside them it is 300 px wide.
  for (auto [width, beside] : {std::pair{1063.f, false}, std::pair{1064.f, true}}) {
    show(Room::Apps, {width, 2400});
    view->page_app = "Mail";
    redraw();
    fw::Bounds insp = view_window->bounds("inspector"), hosts = view_window->bounds({"page-host", 0});
    ASSERT_GT(insp.size.width, 0);
    EXPECT_EQ(insp.left() > hosts.right(), beside) << width;
    if (beside) EXPECT_EQ(view_window->bounds("app-inspector").size.width, 300);
  }
}

TEST_F(RoomsTest, AnAppWithoutTrafficShowsNoDestinations) {
  // "Quiet" has no record in the log, so the page shows zero download and the empty-destinations
  // text.
  show(Room::Apps);
  view->page_app = "Quiet";
  redraw();
  EXPECT_TRUE(shows("app-page", "Download|0 B|"));
  EXPECT_TRUE(shows("app-page", "No destinations recorded yet|"));
}

}  // namespace
