// The usage rooms: the Apps room (donut, right now, search, long list) and an
// app's page (figures, hosts, back, the inspector beside them).
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "firewall/rules.h"
#include "pages/rooms/apps.h"
#include "rooms_fixture.h"
#include "usage/apps.h"

using namespace rooms_test;

namespace {

using AppsRoom = RoomsTest;

// ------------------------------------------------------------------ Apps

store::Day apps_day(size_t n) {
  // Builds n apps "App 00", "App 01", …, with downloads falling as 1000 * (n - i), so list order
  // follows the name's number. Each app also has 10 uploaded bytes. For n = 3 the downloads are
  // 3000, 2000 and 1000, and the total is {6000, 30}.
  store::Day d;
  for (size_t i = 0; i < n; ++i) {
    store::Pair p{1000 * (n - i), 10};
    d.apps[fmt::format("App {:02}", i)] = p;
    d.total += p;
  }
  // Hour 10 carries the whole total, so the day's hours agree with its sum.
  d.hours[10] = d.total;
  return d;
}

// Nine apps at 100 down to 92 bytes. The first seven get their own slices, and the last two (93 +
// 92) merge into "Other" in the faint colour. A single app makes a single slice with no "Other".
// Its top-3 share is 100, while an empty list gives 0.
TEST_F(AppsRoom, SlicesAreTheFirstSevenThenOther) {
  theme::Theme th = theme::Theme::from(theme::DARK);
  store::UsageList nine;
  for (uint64_t i = 0; i < 9; ++i) nine.push_back({fmt::format("A{}", i), {100 - i, 0}});
  auto s = rooms::slices(nine, th);
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[7].name, "Other");
  EXPECT_EQ(s[7].value, 93 + 92);
  EXPECT_EQ(s[7].colour, th.faint);
  EXPECT_EQ(s[2].colour, fw::Hsla::rgb(0xFFB020));
  EXPECT_EQ(rooms::slices({{"One", {5, 5}}}, th).size(), 1u);
  EXPECT_EQ(rooms::top3_share({{"One", {5, 5}}}), 100);
  EXPECT_EQ(rooms::top3_share({}), 0);
}

// A row's letter badge, its bar and its donut slice all take the colour of
// the row's place in the list.
TEST_F(AppsRoom, ARowsBadgeBarAndSliceTakeTheColourOfItsPlace) {
  // The tall window lays out all nine rows, so each one can be sampled.
  day(TODAY, apps_day(9));
  show(Room::Apps, {1000, 2400});
  QImage frame = view_window->frame();
  theme::Theme th = theme::Theme::of(view_window->window());
  store::UsageList list;
  // The same list apps_day(9) records, so the slices come out in the order of the rows.
  for (uint64_t i = 0; i < 9; ++i) list.push_back({fmt::format("App {:02}", i), {1000 * (9 - i), 10}});
  auto slices = rooms::slices(list, th);
  for (size_t i = 0; i < 9; ++i) {
    fw::Hsla colour = rooms::colour(i, th);
    const fw::Node* row = view_window->window().find(fw::ElementId(fmt::format("all-app-{}", i)));
    ASSERT_NE(row, nullptr) << i;
    // Children are found by position: 0 is the letter badge and 2 is the bar.
    const fw::Node& badge = row->children[0].node();
    EXPECT_NEAR(badge.children[0].node().text.color.h, colour.h, 0.01f) << i;
    fw::Bounds bar = row->children[2].node().bounds;
    // Samples one pixel inside the bar's left edge at mid height. A summed channel difference of
    // up to 6 allows for blending.
    QColor drawn = frame.pixelColor(static_cast<int>(bar.left()) + 1, static_cast<int>(bar.top() + bar.size.height / 2));
    QColor want = QColor::fromRgba(colour.argb());
    EXPECT_LE(std::abs(drawn.red() - want.red()) + std::abs(drawn.green() - want.green()) + std::abs(drawn.blue() - want.blue()), 6)
        << i << " " << drawn.name().toStdString();
    // Only places 0 to 6 have their own slices. Rows 7 and 8 are part of "Other".
    if (i < 7) {
      EXPECT_EQ(slices[i].colour, colour) << i;
    }
  }
}

// With 12 apps, the query "app 1" matches App 10 and App 11 whatever the case, and hides App 00.
// Rows that are hidden have zero width. Escape empties the field and brings every row back.
TEST_F(AppsRoom, TheSearchFiltersAllAppsAndEscapeEmptiesIt) {
  day(TODAY, apps_day(12));
  show(Room::Apps);
  EXPECT_TRUE(shows("apps", "Apps|12 apps used the network in the last 30 days|"));
  view_window->click("apps-search");
  view_window->frame();  // the focused field takes text input once drawn
  view_window->window().text_input("app 1");
  view_window->frame();
  ASSERT_EQ(view->apps_search->model.content(), "app 1");
  EXPECT_EQ(view_window->bounds("all-app-0").size.width, 0);
  EXPECT_GT(view_window->bounds("all-app-10").size.width, 0);
  EXPECT_GT(view_window->bounds("all-app-11").size.width, 0);
  view_window->window().key_down("escape");
  view_window->frame();
  EXPECT_EQ(view->apps_search->model.content(), "");
  EXPECT_GT(view_window->bounds("all-app-0").size.width, 0);
}

TEST_F(AppsRoom, HoveringASliceNamesItInTheCentreAndLeavingBringsBackAllApps) {
  store::Day d;
  d.apps["Big"] = {9000, 0};
  d.apps["Small"] = {1000, 0};
  d.total = {10000, 0};
  day(TODAY, d);
  show(Room::Apps);
  EXPECT_TRUE(shows("donut-label", "All apps|"));
  EXPECT_TRUE(shows("donut-value", "10 kB|"));
  fw::Bounds box = view_window->bounds("apps-donut-box");
  // A point 72 px left of the box's centre lies on the ring, inside slice 0 ("Big", 9 kB of 10
  // kB).
  fw::Point ring{box.left() + box.size.width / 2 - 72, box.top() + box.size.height / 2};
  view_window->window().mouse_move(ring);
  view_window->frame();  // the hover is found while painting …
  view_window->frame();  // … and shown by the next frame
  EXPECT_EQ(view->donut_hover, 0u);
  EXPECT_TRUE(shows("donut-label", "Big|"));
  EXPECT_TRUE(shows("donut-value", "9 kB|"));
  // The centre lies in the ring's hole, so moving there clears the hover.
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

// With 45 apps, row 40 is not built at first. The "all-app" control with index INT64_MAX lists
// every row. Going to the Apps room again, even from Apps itself, shortens the list again.
TEST_F(AppsRoom, ShowAllListsEveryAppUntilTheNextRoomChange) {
  day(TODAY, apps_day(45));
  show(Room::Apps, {1000, 4000});
  EXPECT_EQ(view_window->bounds("all-app-40").size.width, 0);
  view_window->click({"all-app", INT64_MAX});
  view_window->frame();
  EXPECT_GT(view_window->bounds("all-app-44").size.width, 0);
  view->go(Room::Apps);
  view_window->frame();
  EXPECT_EQ(view_window->bounds("all-app-40").size.width, 0);
}

// Idle apps drop out of the live list. In Both, "Down only" (500) comes before "Both ways" (400).
// Upload keeps only apps sending, with the download side zeroed. Clicking a live row opens that
// app's page without leaving the Apps room.
TEST_F(AppsRoom, RightNowFollowsTheDirectionAndOpensTheAppPage) {
  apps::Live live;
  live.rates = {{"Down only", {500, 0}}, {"Both ways", {100, 300}}, {"Idle", {0, 0}}};
  EXPECT_EQ(rooms::live_list(live, Dir::Both).size(), 2u);
  EXPECT_EQ(rooms::live_list(live, Dir::Both)[0].first, "Down only");
  auto up = rooms::live_list(live, Dir::Upload);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0], (std::pair<std::string, std::pair<double, double>>{"Both ways", {0, 300}}));
  t.app.set_global(std::move(live));
  show(Room::Apps);
  EXPECT_TRUE(shows({"live-app", 1}, "Both ways|"));
  view_window->click({"live-app", 1});
  EXPECT_EQ(view->page_app, "Both ways");
  EXPECT_EQ(view->room, Room::Apps);
}

TEST_F(AppsRoom, TheDonutCardStacksUnder640AndDropsTheSplitForOneDirection) {
  day(TODAY, apps_day(3));
  show(Room::Apps, {1000, 2400});
  fw::Bounds ring = view_window->bounds("apps-donut-box");
  EXPECT_TRUE(shows("apps-hero", "Top 3 apps: 100% of app traffic|"));
  size_t both = texts("apps-hero").size();
  // Width 883 leaves 639 px of content (and 884 leaves 640), so the side column drops under the
  // ring and the card grows taller than the ring by more than 40 px.
  show(Room::Apps, {883, 2400});  // content width 639
  EXPECT_GT(view_window->bounds("apps-hero").size.height, ring.size.height + 40);
  // With one direction there is no split to show, so the card holds fewer texts.
  view->dir = Dir::Upload;
  redraw();
  EXPECT_LT(texts("apps-hero").size(), both);
}

// The legend, split bar and totals keep their height whether they sit beside
// the donut or under it (at the minimum window and at 2x as well).
TEST_F(AppsRoom, TheDonutsSideColumnStaysVisibleBesideOrUnderIt) {
  day(TODAY, apps_day(5));
  // Widths on both sides of 884 (640 px of content), including the smallest window. The side
  // column sits beside the ring exactly from 884, and it always keeps 16 px inside the card.
  for (float width : {760.f, 883.f, 884.f, 1000.f}) {
    show(Room::Apps, {width, 2400});
    fw::Bounds ring = view_window->bounds("apps-donut-box"), side = view_window->bounds("apps-side"),
               hero = view_window->bounds("apps-hero");
    EXPECT_GT(side.size.height, 120) << width;
    EXPECT_GT(side.size.width, 200) << width;
    EXPECT_TRUE(side.top() >= ring.bottom() || side.left() >= ring.right()) << width;
    EXPECT_LE(side.bottom(), hero.bottom() - 16) << width;
    EXPECT_LE(side.right(), hero.right() - 16) << width;
    EXPECT_EQ(side.left() >= ring.right(), width >= 884) << width;
  }
}

// ------------------------------------------------------------------ app page

// Hosts of one app: `n` recorded ones on `net`, a guessed one, the local network.
store::Day hosts_day(size_t n, const std::string& net) {
  // Mail has n hosts, "host00.example" onward at 100 + i bytes, plus a guessed host of 1 byte and
  // "Local network" of 2 bytes, so n + 2 hosts in all, and 4 blocked connections.
  store::Day d = day_of(5000, 1000, net);
  d.apps["Mail"] = {5000, 1000};
  d.net_apps[net]["Mail"] = {5000, 1000};
  for (size_t i = 0; i < n; ++i) d.hosts["Mail"][fmt::format("host{:02}.example", i)] = {100 + i, 0};
  d.hosts["Mail"]["guess.example"] = {1, 0};
  d.guessed.insert(fw::Name("Mail"), fw::Name("guess.example"));
  d.hosts["Mail"]["Local network"] = {2, 0};
  d.blocked["Mail"] = 4;
  return d;
}

// Rows without a switch (a guessed host, the local network) keep their
// figures and meters in line with the rows that have one.
TEST_F(AppsRoom, TheAppPagesHostColumnsLineUpWithOrWithoutASwitch) {
  day(TODAY, hosts_day(2, ""));
  show(Room::Apps, {1000, 1200});
  view->page_app = "Mail";
  redraw();
  // The left edge of child `child` in host row `row`, or -1 when that row is missing. Children 2
  // and 3 of every row must line up with row 0's.
  auto column = [&](int64_t row, size_t child) {
    const fw::Node* n = view_window->window().find({"page-host", row});
    return n ? n->children[child].node().bounds.left() : -1.f;
  };
  ASSERT_GT(view_window->bounds({"page-host-v", 0}).size.width, 0);
  ASSERT_EQ(view_window->bounds({"page-host-v", 2 * 3}).size.width, 0);  // the guessed host, last but one
  for (int64_t row : {1, 2, 3})
    for (size_t child : {2u, 3u}) EXPECT_EQ(column(row, child), column(0, child)) << row << " " << child;
}

TEST_F(AppsRoom, AppFiguresFollowTheFiltersButBlockedAndHostsCountEveryNetwork) {
  // The week covers both days. The network filter keeps only yesterday's {5000, 1000} on net1, yet
  // blocked adds both days (4 + 4), and hosts join both days' names: host00, host01, the guessed
  // host and "Local network" make 4.
  networks(2, true);
  day(TODAY, hosts_day(2, "net0"));
  day("2026-03-10", hosts_day(1, "net1"));
  show(Room::Apps);
  view->net = "net1";
  auto f = rooms::app_figures(*view->log(), log(), window::Range::Week, "Mail", Firewall{});
  EXPECT_EQ(f.pair, (store::Pair{5000, 1000}));
  EXPECT_EQ(f.blocked, 8u);
  EXPECT_EQ(f.hosts.size(), 4u);
  EXPECT_TRUE(f.guessed.contains("guess.example"));
  EXPECT_EQ(f.caption, "in the last 7 days");
}

TEST_F(AppsRoom, TheAppPageShowsThirtyHostsUntilShowAllAndBackKeepsShowAll) {
  // 30 rows are shown, so row 30 is not built and the button reads "Show all 31". The page total
  // of 6 kB is 5000 + 1000.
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
  // After "Show all", the two smallest hosts at the end (switch ids 2*29 and 2*30) have an empty
  // box, while the recorded host before them (2*28) has a switch.
  view_window->click("hosts-all");
  view_window->frame();
  EXPECT_GT(view_window->bounds({"page-host", 30}).size.width, 0);
  EXPECT_EQ(view_window->bounds({"page-host-v", 2 * 29}).size.width, 0);
  EXPECT_EQ(view_window->bounds({"page-host-v", 2 * 30}).size.width, 0);
  EXPECT_GT(view_window->bounds({"page-host-v", 2 * 28}).size.width, 0);

  // Back closes the app page, advances the generation by one, keeps "show all" and stays in the
  // Apps room.
  uint64_t g = view->generation;
  view_window->click("app-back");
  EXPECT_EQ(view->page_app, std::nullopt);
  EXPECT_EQ(view->generation, g + 1);
  EXPECT_TRUE(view->show_all);
  EXPECT_EQ(view->room, Room::Apps);
}

TEST_F(AppsRoom, TheInspectorStandsBesideTheHostsFrom820Px) {
  day(TODAY, hosts_day(1, ""));
  // 1064 px leaves 820 px of content (1064 - 244, as 883 leaves 639). From there the inspector,
  // 300 px wide, stands to the right of the hosts. At 1063 it does not.
  for (auto [width, beside] : {std::pair{1063.f, false}, std::pair{1064.f, true}}) {
    show(Room::Apps, {width, 2400});
    view->page_app = "Mail";
    redraw();
    fw::Bounds insp = view_window->bounds("inspector"), hosts = view_window->bounds({"page-host", 0});
    ASSERT_GT(insp.size.width, 0);
    EXPECT_EQ(insp.left() > hosts.right(), beside) << width;
    if (beside) {
      EXPECT_EQ(view_window->bounds("app-inspector").size.width, 300);
    }
  }
}

// An app with no logged traffic still opens, with zero figures and the empty destinations line.
TEST_F(AppsRoom, AnAppWithoutTrafficShowsNoDestinations) {
  show(Room::Apps);
  view->page_app = "Quiet";
  redraw();
  EXPECT_TRUE(shows("app-page", "Download|0 B|"));
  EXPECT_TRUE(shows("app-page", "No destinations recorded yet|"));
}

}  // namespace
