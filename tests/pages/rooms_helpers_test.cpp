// The helpers the usage rooms share: ranges, app and network rows, the period
// stepper and summaries, the chart cards and the tile grid.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kit/ui.h"

#include "pages/rooms/rooms.h"
#include "pages_fixture.h"

using namespace pages_test;
using window::Room;

namespace {

using Rooms = Pages;

store::UsageList apps_list(size_t n) {
  store::UsageList list;
  for (size_t i = 0; i < n; ++i) list.push_back({fmt::format("App {:02}", i), store::Pair{1000 - i, 0}});
  return list;
}

// Today is 2026-03-11, so the week covers 03-05 to 03-11 and takes three records; the month also
// reaches 03-04, and only All takes the 2025 day. Each case gets both the count of days and the
// caption that names the range.
TEST_F(Rooms, RangeDaysTakeTheRecordsOfTheRangeWithTheirCaption) {
  log().days["2026-03-11"] = day_of(1, 0);
  log().days["2026-03-08"] = day_of(2, 0);
  log().days["2026-03-05"] = day_of(3, 0);
  log().days["2026-03-04"] = day_of(4, 0);
  log().days["2025-01-01"] = day_of(5, 0);
  struct Case {
    window::Range range;
    size_t days;
    const char* caption;
  } cases[] = {{window::Range::Today, 1, "today"},
               {window::Range::Week, 3, "in the last 7 days"},
               {window::Range::Month, 4, "in the last 30 days"},
               {window::Range::All, 5, "since recording began"}};
  // Structured bindings take apart the pair that range_days returns: the day records first, then
  // the caption.
  for (const auto& c : cases) {
    auto [days, caption] = rooms::range_days(c.range, log());
    EXPECT_EQ(days.size(), c.days) << caption;
    EXPECT_EQ(caption, c.caption);
  }
  // With today's record gone, Today has nothing to show. The week's first entry is 03-05 (down 3)
  // rather than 03-08 (down 2), which proves the records run oldest first.
  log().days.erase("2026-03-11");
  EXPECT_TRUE(rooms::range_days(window::Range::Today, log()).first.empty());
  auto week = rooms::range_days(window::Range::Week, log()).first;
  EXPECT_EQ(week.front()->total.down, 3u);  // oldest first
}

// The search "  FIRE " matches after trimming and regardless of case, so Firefox and firewalld
// show and Thunderbird lays out at zero width. Rows keep the id of their rank in the full list, so
// firewalld stays "all-app-2" even though it is the second row shown. Its share is 100 of the 600
// total, 16.7%.
TEST_F(Rooms, AppRowsMatchTheTrimmedSearchAndKeepTheirRankColour) {
  store::UsageList list = {{"Firefox", {300, 0}}, {"Thunderbird", {200, 0}}, {"firewalld", {100, 0}}};
  std::vector<std::string> opened;
  auto w = open();
  // The rows get a window of their own so that their bounds and clicks can be checked. The
  // callback records each app opened.
  TestWindow rows(t.app, {800, 400}, [&](fw::Window& win, fw::App&) {
    theme::Theme th = theme::Theme::of(win);
    return fw::div().id("list").flex_col().children(
        rooms::app_rows("all-app", list, 10, "  FIRE ", th, [&](const std::string& a) { opened.push_back(a); }));
  });
  rows.frame();
  EXPECT_GT(rows.bounds("all-app-0").size.width, 0);
  EXPECT_EQ(rows.bounds("all-app-1").size.width, 0);
  EXPECT_GT(rows.bounds("all-app-2").size.width, 0);
  std::string all = texts(rows->find("list"));
  EXPECT_NE(all.find("firewalld"), std::string::npos);
  EXPECT_NE(all.find(" · 16.7%"), std::string::npos) << all;
  rows.click("all-app-2");
  EXPECT_EQ(opened, (std::vector<std::string>{"firewalld"}));
  // Rank 2 gets a fixed colour, while rank 8 falls back to the theme's faint colour.
  EXPECT_EQ(rooms::colour(2, theme::Theme::from(theme::LIGHT)), fw::Hsla::rgb(0xFFB020));
  EXPECT_EQ(rooms::colour(8, theme::Theme::from(theme::LIGHT)), theme::Theme::from(theme::LIGHT).faint);
}

// Each empty case returns a single row that says so: no apps at all, no app matching the search,
// and no networks.
TEST_F(Rooms, EmptyAndUnmatchedListsSaySo) {
  theme::Theme th = theme::Theme::from(theme::LIGHT);
  auto none = rooms::app_rows("x", {}, 10, "", th, {});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_NE(texts(&none[0].node()).find("No app traffic recorded"), std::string::npos);
  auto unmatched = rooms::app_rows("x", apps_list(3), 10, "zzz", th, {});
  ASSERT_EQ(unmatched.size(), 1u);
  EXPECT_NE(texts(&unmatched[0].node()).find("No app matches"), std::string::npos);
  auto nets = rooms::network_rows({}, Networks{}, th);
  EXPECT_NE(texts(&nets[0].node()).find("No network recognised yet"), std::string::npos);
}

// With 41 apps the rows stop at index 39, and a "Show all" row is appended under the id
// {"day-app", INT64_MAX}. Clicking it sets view->show_all, and the flag is cleared again by any
// go() to another room.
TEST_F(Rooms, LongListsStopAt40UntilShowAllAndARoomChangeHidesTheRestAgain) {
  store::UsageList list = apps_list(41);
  auto w = open();
  view->go(Room::Daily);
  TestWindow rows(t.app, {800, 4000}, [&](fw::Window& win, fw::App&) {
    theme::Theme th = theme::Theme::of(win);
    return fw::div().id("list").flex_col().children(view->long_rows(view->show_all, "day-app", list, "", th));
  });
  rows.frame();
  EXPECT_GT(rows.bounds("day-app-39").size.width, 0);
  EXPECT_EQ(rows.bounds("day-app-40").size.width, 0);
  EXPECT_NE(texts(rows->find({"day-app", INT64_MAX})).find("Show all 41 apps"), std::string::npos);
  rows.click({"day-app", INT64_MAX});
  EXPECT_TRUE(view->show_all);
  // The rows window only reads show_all when its tree is rebuilt, so it needs a refresh before
  // each frame.
  rows->refresh();
  rows.frame();
  EXPECT_GT(rows.bounds("day-app-40").size.width, 0);
  EXPECT_EQ(rows->find({"day-app", INT64_MAX}), nullptr);
  view->go(Room::Weekly);
  EXPECT_FALSE(view->show_all);
  rows->refresh();
  rows.frame();
  EXPECT_EQ(rows.bounds("day-app-40").size.width, 0);
}

// Both lists return six network rows plus a note counting the rest, with the plural following that
// count. Keys found in `known` show their name, as k0 shows "Home", while unknown keys show the
// key itself.
TEST_F(Rooms, NetworkRowsShowSixAndCountTheRest) {
  Networks known;
  known.map["k0"] = Network{"Home", "Wi-Fi", false};
  theme::Theme th = theme::Theme::from(theme::LIGHT);
  for (auto [n, note] : {std::pair{7, "and 1 more network, listed in Settings"},
                         std::pair{8, "and 2 more networks, listed in Settings"}}) {
    store::UsageList list;
    for (int i = 0; i < n; ++i) list.push_back({"k" + std::to_string(i), store::Pair{100u - i, 0}});
    auto rows = rooms::network_rows(list, known, th);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_NE(texts(&rows[0].node()).find("Home"), std::string::npos);
    EXPECT_NE(texts(&rows[1].node()).find("k1"), std::string::npos);
    // The note row has a single text, so its texts read as the note plus one "|".
    EXPECT_EQ(texts(&rows[6].node()), std::string(note) + "|");
  }
}

// Picking a range also clears the donut's hover, so no slice stays highlighted from the previous
// range.
TEST_F(Rooms, TheRangeControlSelectsARange) {
  auto w = open();
  view->go(Room::Apps);
  view->donut_hover = 3;
  w->click("7 days");
  EXPECT_EQ(view->range, window::Range::Week);
  EXPECT_FALSE(view->donut_hover);
}

// A null day and a day without hours both give no result. Hours 3 (5+5) and 9 (10+0) tie at 10
// bytes, and the later hour, 9, wins. The tuple is the hour, that hour's bytes and the day's total
// over all hours: 10+10+1 = 21.
TEST(Summary, BusiestHourTakesTheLaterOfEqualHours) {
  store::Day d;
  EXPECT_FALSE(rooms::busiest_hour(&d));
  EXPECT_FALSE(rooms::busiest_hour(nullptr));
  d.hours[3] = {5, 5};
  d.hours[9] = {10, 0};
  d.hours[20] = {1, 0};
  EXPECT_EQ(rooms::busiest_hour(&d), (std::tuple<uint32_t, uint64_t, uint64_t>{9, 10, 21}));
}

// 1001 against 1000 is +0.1%, which rounds to zero and is shown without a sign. An exact 50
// against 50 keeps "+0%". 1006 against 1000 is +0.6%, which rounds to +1%. A previous total of
// zero gives no comparison at all.
TEST(Summary, ComparisonsRoundAndNeedAPreviousTotal) {
  EXPECT_EQ(rooms::compare(112, 100, "yesterday"), "+12% vs yesterday");
  EXPECT_EQ(rooms::compare(70, 100, "the day before"), "-30% vs the day before");
  EXPECT_EQ(rooms::compare(50, 50, "Feb by now"), "+0% vs Feb by now");
  // A change too small to show reads alike whichever way it went.
  EXPECT_EQ(rooms::compare(1001, 1000, "yesterday"), "0% vs yesterday");
  EXPECT_EQ(rooms::compare(999, 1000, "yesterday"), "0% vs yesterday");
  EXPECT_EQ(rooms::compare(1006, 1000, "yesterday"), "+1% vs yesterday");
  EXPECT_EQ(rooms::compare(994, 1000, "yesterday"), "-1% vs yesterday");
  EXPECT_FALSE(rooms::compare(50, 0, "yesterday"));
}

// Stepping back from year 0 gives year -1, written as "-001", so the year field stays four
// characters wide.
TEST(Summary, MonthsStepAcrossYears) {
  EXPECT_EQ(rooms::step_month("2026-01", -1), "2025-12");
  EXPECT_EQ(rooms::step_month("2025-12", 1), "2026-01");
  EXPECT_EQ(rooms::step_month("2026-05", 1), "2026-06");
  EXPECT_EQ(rooms::step_month("0000-01", -1), "-001-12");
}

// The pair columns switch at 1256 px, the same width from which the Overview's app and network
// cards sit side by side.
TEST(Summary, DatesCountsAndColumns) {
  EXPECT_EQ(rooms::short_date(*store::parse("2026-03-02")), "Mar 2");
  EXPECT_EQ(rooms::count(1, "day"), "1 day");
  EXPECT_EQ(rooms::count(12, "day"), "12 days");
  EXPECT_EQ(rooms::pair_columns(1255), 1);
  EXPECT_EQ(rooms::pair_columns(1256), 2);
  struct Case {
    size_t tiles;
    float width;
    int columns;
  } cases[] = {{3, 1000, 3}, {6, 1000, 3}, {4, 1000, 4}, {5, 1000, 4}, {4, 700, 2}, {3, 700, 2}, {4, 3000, 4},
               // no lone tile under a row of three, no empty columns
               {4, 800, 2}, {2, 1000, 2}, {1, 1000, 1}, {2, 700, 2}, {7, 1000, 4}};
  // Each case is printed with its tile count and width, so a failure names the layout that broke.
  for (const auto& c : cases) EXPECT_EQ(rooms::tile_columns(c.tiles, c.width), c.columns) << c.tiles << " " << c.width;
  EXPECT_EQ(rooms::calendar_weeks(1000), 49u);
  EXPECT_EQ(rooms::calendar_weeks(700), 28u);
  EXPECT_EQ(rooms::calendar_weeks(400), 17u);
}

// The range runs from Monday 03-09 up to 03-12, which is excluded. It takes 03-09 and 03-11 but
// not 03-12, and the missing 03-10 adds nothing: 1+10 = 11 down and 2+20 = 22 up.
TEST_F(Rooms, SumAddsTheDaysPresentInAHalfOpenRange) {
  log().days["2026-03-09"] = day_of(1, 2);
  log().days["2026-03-11"] = day_of(10, 20);
  log().days["2026-03-12"] = day_of(100, 200);
  int64_t monday = *store::parse("2026-03-09");
  EXPECT_EQ(rooms::sum(log(), monday, monday + 3), (store::Pair{11, 22}));
}

// The stepper of each room: (room, field reset, now label).
TEST_F(Rooms, SteppersHideNowAtTheCurrentPeriodAndDimTheNextArrow) {
  // Each room starts on its current period, where "now" is hidden and "next" does nothing. One
  // step back shows "now", and stepping forward hides it again. Two steps back followed by "now"
  // return the room to the current period.
  auto w = open();
  for (Room r : {Room::Daily, Room::Weekly, Room::Monthly}) {
    view->go(r);
    w->frame();
    EXPECT_EQ(w->bounds("step-now").size.width, 0) << window::entry(r).key;
    w->click("step-next");  // inert
    w->click("step-prev");
    w->frame();
    EXPECT_GT(w->bounds("step-now").size.width, 0) << window::entry(r).key;
    w->click("step-next");
    w->frame();
    EXPECT_EQ(w->bounds("step-now").size.width, 0) << window::entry(r).key;
    w->click("step-prev");
    w->click("step-prev");
    w->click("step-now");
  }
  // After the loop the window still sits in the Monthly room, so the final prev click moves only
  // the month and leaves day and week alone.
  EXPECT_EQ(view->day, TODAY);
  EXPECT_EQ(view->week, *store::parse("2026-03-09"));
  EXPECT_EQ(view->month, "2026-03");
  w->click("step-prev");
  EXPECT_EQ(view->month, "2026-02");
  EXPECT_EQ(view->day, TODAY);  // one period at a time
}

// When the day does not parse, the stepper counts from today, 2026-03-11, so "prev" lands on
// 03-10.
TEST_F(Rooms, AnUnparseableDayStepsFromToday) {
  auto w = open();
  view->go(Room::Daily);
  view->day = "someday";
  w->frame();
  w->click("step-prev");
  EXPECT_EQ(view->day, "2026-03-10");
}

// 750 and 250 of a 1000-byte day give 75% and 25%. With a single direction there is nothing to
// split, so no tiles are returned.
TEST_F(Rooms, SplitTilesOnlyForBothDirections) {
  auto w = open();
  theme::Theme th = theme::Theme::from(theme::LIGHT);
  auto tiles = view->split_tiles({750, 250}, "the day", th);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(texts(&tiles[0].node()), "Download|750 B|75% of the day|");
  EXPECT_EQ(texts(&tiles[1].node()), "Upload|250 B|25% of the day|");
  view->dir = window::Dir::Upload;
  EXPECT_TRUE(view->split_tiles({1, 1}, "the day", th).empty());
}

// In Both mode the second series carries the uploads, {2, 4}. Upload mode keeps only that series,
// and the card's legend lists only the series it is given.
TEST_F(Rooms, BarsCardLegendAndSeriesFollowTheDirection) {
  auto w = open();
  theme::Theme th = theme::Theme::from(theme::LIGHT);
  std::vector<store::Pair> pairs = {{1, 2}, {3, 4}};
  auto both = view->dl_series(pairs, th);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].values, (std::vector<double>{2, 4}));
  view->dir = window::Dir::Upload;
  auto up = view->dl_series(pairs, th);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_STREQ(up[0].name, "Upload");
  charts::Bars bars;
  bars.series = up;
  auto card = view->bars_card("By hour", "day-hours", bars, th, 160);
  std::string s = texts(&card.node());
  EXPECT_EQ(s.find("Download"), std::string::npos);
  EXPECT_NE(s.find("Upload"), std::string::npos);
}

// The chart state is kept per id across renders and stamped with the view's generation. The clock
// moves a second before each rebuild so that a replayed entry would show up as a later start time.
TEST_F(Rooms, ChartStatesOutliveRendersAndReplayOnARoomChange) {
  auto w = open();
  charts::Bars bars;
  bars.labels = {"a", "b"};
  bars.fmt = charts::bytes;
  bars.series = view->dl_series({{10, 1}, {20, 2}}, theme::Theme::from(theme::LIGHT));
  TestWindow card(t.app, {600, 260}, [&](fw::Window& win, fw::App&) {
    return fw::div().size_full().child(view->bars_card("By hour", "day-hours", bars, theme::Theme::of(win), 160));
  });
  card.frame();
  charts::StateCell state = view->chart("day-hours");
  EXPECT_EQ(state->key, view->generation);
  auto started = state->started;
  state->hovered = 1;
  t.loop.advance_seconds(1);
  card->refresh();
  card.frame();
  EXPECT_EQ(view->chart("day-hours"), state);
  EXPECT_EQ(state->started, started);  // a new render does not replay the entry
  EXPECT_NE(view->chart("calendar"), state);

  // A room change bumps the generation. The same cell is then re-keyed and its entry restarts.
  view->go(Room::Daily);
  card->refresh();
  card.frame();
  EXPECT_EQ(view->chart("day-hours"), state);
  EXPECT_EQ(state->key, view->generation);
  EXPECT_GT(state->started, started);  // a room change does
}

TEST_F(Rooms, TheCalendarEndsWithTodayAndSelectsOnlyDaysItShows) {
  log().days["2026-03-10"] = day_of(1500, 0);
  theme::Theme th = theme::Theme::from(theme::LIGHT);
  auto cal = rooms::calendar(log().days, 49, std::string("2026-03-10"), th);
  ASSERT_EQ(cal.map.cells.size(), 49u);
  EXPECT_EQ(cal.first, *store::parse("2026-03-09") - 48 * 7);
  const auto& last = cal.map.cells.back();
  EXPECT_TRUE(last[2]);   // Wednesday, today
  EXPECT_FALSE(last[3]);  // Thursday, tomorrow
  ASSERT_TRUE(last[1]);
  EXPECT_EQ(last[1]->title, "Tuesday, March 10, 2026");
  EXPECT_EQ(last[1]->detail, "1.5 kB");
  EXPECT_EQ(last[0]->value, 0);
  EXPECT_EQ(cal.map.selected, (std::pair<size_t, size_t>{48, 1}));
  EXPECT_EQ(cal.map.col_labels.back(), std::nullopt);
  EXPECT_EQ(cal.map.col_labels[0], "Apr");  // 2025-04-07: no first of a month, its Monday's month
  // From 2025-03-24 the first column would read "Mar" right before the
  // second's "Apr" (April 1st): the two would run together.
  auto longer = rooms::calendar(log().days, 51, std::nullopt, th).map.col_labels;
  EXPECT_EQ(longer[0], std::nullopt);
  EXPECT_EQ(longer[1], "Apr");
  // A day selects its own column and row, so 2025-04-07 is (0, 0). A day before the first column,
  // a day after today, or a key that does not parse selects nothing.
  EXPECT_EQ(rooms::calendar(log().days, 49, std::string("2025-04-07"), th).map.selected, (std::pair<size_t, size_t>{0, 0}));
  for (const char* outside : {"2025-04-06", "2026-03-12", "junk"})
    EXPECT_FALSE(rooms::calendar(log().days, 49, std::string(outside), th).map.selected) << outside;
}

// Searches depth first and returns the first canvas node found under `n`, or null if there is
// none.
const fw::Node* canvas_in(const fw::Node* n) {
  if (!n || n->kind == fw::Kind::Canvas) return n;
  for (auto& c : n->children)
    if (const fw::Node* found = canvas_in(&c.node())) return found;
  return nullptr;
}

// The card is given a width of 1000 inside a 756 px window, just as the content area of a 1000 px
// window, so it shows 49 weeks. A second frame after one second lets the entry animation finish.
TEST_F(Rooms, AClickOnACalendarDayWithoutTrafficOpensThatDay) {
  log().days[std::string(TODAY)] = day_of(1000, 0);
  auto w = open();
  view->go(Room::Weekly);
  theme::Theme th = theme::Theme::from(theme::LIGHT);
  TestWindow card(t.app, {756, 200}, [&](fw::Window&, fw::App&) {
    return fw::div().id("card").size_full().child(view->calendar_card(std::nullopt, th, 1000));
  });
  card.frame();
  t.loop.advance_seconds(1);
  card.frame();
  const fw::Node* canvas = canvas_in(card->find("card"));
  ASSERT_NE(canvas, nullptr);
  // The cell of Monday 2 March 2026, a day with no record.
  rooms::Calendar cal = rooms::calendar(log().days, 49, std::nullopt, th);
  size_t key = static_cast<size_t>(*store::parse("2026-03-02") - cal.first);
  std::optional<fw::Bounds> cell;
  for (const auto& shape : charts::heatmap_layout(cal.map, canvas->bounds, 1, th))
    if (shape.key == key) cell = std::get<charts::Rect>(shape.geom).bounds;
  ASSERT_TRUE(cell);
  fw::Point at{cell->left() + cell->size.width / 2, cell->top() + cell->size.height / 2};
  card->mouse_move(at);
  card->mouse_down(at);
  card->mouse_up(at);
  EXPECT_EQ(view->room, Room::Daily);
  EXPECT_EQ(view->day, "2026-03-02");
}

// The callback sends the window to the Daily room on the given day. Once the window and view are
// gone, a later call has nothing to move, and the prefs still hold "daily" from the first call.
TEST_F(Rooms, ACalendarClickOpensTheDailyRoomOnThatDayUntilTheWindowIsGone) {
  auto w = open();
  auto open_day = view->open_day();
  open_day(*store::parse("2026-01-05"));
  EXPECT_EQ(view->room, Room::Daily);
  EXPECT_EQ(view->day, "2026-01-05");
  w.reset();
  view.reset();
  open_day(*store::parse("2026-01-06"));  // nothing left to open
  EXPECT_EQ(t.app.global<Prefs>().room, "daily");
}

}  // namespace

namespace {

// The cards the rooms build from these helpers, as they sit in a window
// 1000 px wide (content 756 px): tiles, a bar chart, the calendar, app and
// network rows side by side. PNGs in both palettes.
TEST_F(Rooms, PngOfTheCardsInBothPalettes) {
  // Forty days with downloads varying by i % 9 and the networks cycling through net0 to net2.
  // apt's traffic grows with each day, so the app ranks differ from one day to another.
  networks(3, true);
  for (int64_t i = 0; i < 40; ++i) {
    store::Day d = day_of(5000000 * static_cast<uint64_t>(i % 9 + 1), 700000, "net" + std::to_string(i % 3));
    d.apps["Firefox"] = {3000000, 200000};
    d.apps["Thunderbird"] = {1000000, 400000};
    d.apps["apt"] = {static_cast<uint64_t>(i) * 100000, 0};
    log().days[store::date(i)] = std::move(d);
  }
  auto w = open();
  std::vector<const store::Day*> days;
  charts::Bars bars;
  bars.fmt = charts::bytes;
  std::vector<store::Pair> pairs;
  // The last 30 days include days without a record, which become empty pairs so that every bar
  // keeps its date. The labels are each key's day of the month, the characters after "YYYY-MM-".
  for (const auto& [key, day] : log().last(30)) {
    bars.labels.push_back(key.substr(8));
    bars.titles.push_back(store::long_label(key));
    pairs.push_back(day ? day->total : store::Pair{});
    if (day) days.push_back(day);
  }
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
    // The sheet is 756 px wide, the content width of a 1000 px window, and 1000 is passed to the
    // tiles and the calendar so they lay out as they would in that window.
    TestWindow sheet(t.app, {756, 900}, [&](fw::Window& win, fw::App&) {
      theme::Theme th = theme::Theme::of(win);
      bars.series = view->dl_series(pairs, th);
      std::vector<fw::Element> tiles;
      for (const char* label : {"Today", "Last 7 days", "This month", "On pace for"})
        tiles.push_back(ui::stat(label, "1.2 GB", *rooms::compare(112, 100, "yesterday"), th));
      auto apps = ui::titled("Top apps", std::nullopt, th).child(
          fw::div().flex_col().children(rooms::app_rows("ov-app", store::apps(days), 6, "", th, {})));
      auto nets = ui::titled("Networks", std::nullopt, th).child(fw::div().flex_col().children(
          rooms::network_rows(store::Log::networks(days), t.app.global<Networks>(), th)));
      return fw::div().id("sheet").size_full().flex_col().gap(12).bg(th.bg).text_color(th.fg).text_size(13).children(
          view->tiles(std::move(tiles), 1000), view->bars_card("Last 30 days", "ov-bars", bars, th, 180),
          view->calendar_card(std::string(TODAY), th, 1000),
          rooms::pair_cols(2, std::move(apps), std::move(nets)));
    });
    sheet->set_appearance(a);
    sheet.frame();
    t.loop.advance_seconds(1);  // past the charts' entry
    QImage img = sheet.frame(2);
    EXPECT_TRUE(fw::harness::save_png(img, dir + (a == fw::Appearance::Dark ? "/cards-dark.png" : "/cards-light.png")));
    // Both lists must fit inside the sheet. The network row must start to the right of the app
    // row, which shows that pair_cols made two columns.
    EXPECT_LE(sheet.bounds("ov-app-2").right(), 756);
    EXPECT_LE(sheet.bounds("net-2").right(), 756);
    EXPECT_GT(sheet.bounds("net-2").left(), sheet.bounds("ov-app-2").right());  // two columns
  }
}

}  // namespace
