// The Connection page on state and on the laid-out tree: its grids by width,
// the figures (latency, downtime, last test), the packet-loss map, the speed
// tests and their button, the router card; PNGs in both palettes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "networks/monitor.h"
#include "networks/networks.h"
#include "networks/router.h"
#include "pages/connection/connection.h"
#include "pages_fixture.h"
#include "platform/clock.h"
#include "platform/desktop.h"

using namespace pages_test;
using window::Room;

namespace {

// Checks the Connection page both through its pure builders (columns, downtime, loss map, tests
// chart) and through a window laid out from app state. The fixture opens a window on the
// Connection room and replaces the Monitor or Router globals. It edits settings and then refreshes
// the windows, and reads back a node's text after a fresh frame. Since text_of frames first, each
// read reflects the state set just before it. The last test saves light and dark PNGs of several
// page states.
struct Connection : Pages {
  int64_t now() { return platform::clock().wall(); }
  // Going to the room and then framing lays the page out, so find() works on the returned window
  // at once.
  std::unique_ptr<TestWindow> page(fw::Size size = {1000, 680}) {
    auto w = open(size);
    view->go(Room::Connection);
    w->frame();
    return w;
  }
  monitor::Monitor& monitor() { return t.app.global<monitor::Monitor>(); }
  // Replaces the whole Monitor global; tests build a fresh one rather than editing it in place.
  void set(monitor::Monitor m) { t.app.set_global(std::move(m)); }
  // A settings change, then the redraw the Settings page asks for after one.
  template <class F>
  void prefs(F&& change) {
    Prefs::edit(t.app, std::forward<F>(change));
    t.app.refresh_windows();
  }
  // Frames before reading, so state set since the last frame is shown. The searches below treat
  // '|' as the separator between the node's texts.
  std::string text_of(TestWindow& w, const char* id) {
    w.frame();
    return texts(w.window().find(id));
  }
};

// The number of columns a grid's children fill: those on the first row.
size_t first_row(const fw::Node* grid) {
  // Assumes the grid has at least one child; a child counts as a column when its top matches the
  // first child's top.
  size_t n = 0;
  for (const auto& c : grid->children)
    if (c.node().bounds.top() == grid->children.front().node().bounds.top()) ++n;
  return n;
}

TEST(ConnectionColumns, FromTheWindowWidth) {
  struct Case {
    float viewport;
    connection::Columns want;
  };
  for (const auto& c : std::vector<Case>{{760, {2, 3, 1}},
                                         {1000, {3, 4, 2}},
                                         {900, {3, 4, 1}},   // W 656: 3 figures, 4 details, one card column
                                         {1600, {3, 5, 2}},  // W held at 1100
                                         {400, {1, 1, 1}}}) {  // W held at 300
    // Each Columns value lists figures, details and cards, the same order the laid-out test
    // counts.
    EXPECT_EQ(connection::columns(c.viewport), c.want) << c.viewport;
  }
}

TEST_F(Connection, TheGridsOnTheLaidOutTreeAtTheMinimumWidthAndWider) {
  struct Case {
    float width;
    size_t figures, details, cards;
  };
  for (const auto& c : std::vector<Case>{{760, 2, 3, 1}, {1000, 3, 4, 2}, {1400, 3, 5, 2}}) {
    auto w = page({c.width, 680});
    // The latency figure's last child is its details grid.
    const fw::Node* latency = w->window().find("conn-latency");
    ASSERT_TRUE(latency);
    EXPECT_EQ(first_row(w->window().find("conn-figures")), c.figures) << c.width;
    EXPECT_EQ(first_row(&latency->children.back().node()), c.details) << c.width;
    EXPECT_EQ(first_row(w->window().find("conn-cards")), c.cards) << c.width;
  }
}

TEST_F(Connection, TheHeaderAndLatencyFigureFollowThePings) {
  auto w = page();
  // Before any pings the header reads Checking… and latency shows a dash.
  EXPECT_NE(text_of(*w, "connection").find("Checking…"), std::string::npos);
  EXPECT_NE(text_of(*w, "conn-figures").find("Latency|–|"), std::string::npos);

  monitor::Monitor m;
  // The newest entry has no reply, so latency reads No reply, while the average covers the two
  // replies: (12 + 18) / 2 = 15 ms.
  m.recent = {12.0f, 18.0f, std::nullopt};
  set(m);
  std::string s = text_of(*w, "connection");
  EXPECT_NE(s.find("Online"), std::string::npos) << s;
  EXPECT_NE(s.find("Latency|No reply|15 ms average this hour|"), std::string::npos) << s;

  m.recent.push_back(31.4f);
  m.outage_start = now() - 60;
  set(m);
  s = text_of(*w, "connection");
  EXPECT_NE(s.find("Offline since Today 12:29"), std::string::npos) << s;
  // 31.4 is shown rounded to 31 ms.
  EXPECT_NE(s.find("Latency|31 ms|"), std::string::npos) << s;

  // With no ping host the figure reads Off and the header points to Settings.
  prefs([](Prefs& p) { p.host.clear(); });
  s = text_of(*w, "connection");
  EXPECT_NE(s.find("Latency|Off|"), std::string::npos) << s;
  EXPECT_NE(s.find("Off · pick a ping host in Settings"), std::string::npos) << s;
}

TEST_F(Connection, AnOutageInProgressCountsFromSixSeconds) {
  monitor::Monitor m;
  m.outage_start = now() - 5;
  // An outage started 5 s ago is not yet counted, either as downtime or as an outage; at 6 s both
  // appear.
  EXPECT_EQ(connection::downtime_today(m, now()), 0);
  auto w = page();
  set(m);
  EXPECT_NE(text_of(*w, "conn-figures").find("Downtime today|0s|0 outages"), std::string::npos);
  m.outage_start = now() - 6;
  set(m);
  EXPECT_EQ(connection::downtime_today(m, now()), 6);
  EXPECT_NE(text_of(*w, "conn-figures").find("Downtime today|6s|1 outage ·"), std::string::npos)
      << text_of(*w, "conn-figures");
  // A stored outage adds to the one in progress, giving two outages.
  m.outages = {{now() - 600, now() - 300}};
  set(m);
  EXPECT_NE(text_of(*w, "conn-figures").find("|2 outages ·"), std::string::npos);
}

TEST_F(Connection, DowntimeAddsTodaysStoredOutagesOnly) {
  // Midnight is TODAY's day number times 86400 seconds.
  int64_t midnight = *store::parse(TODAY) * 86400;
  monitor::Monitor m;
  // Only outages that start today count: 100 s + 65 s = 165 s, shown as 2m 45s. The one from
  // yesterday is left out although it ended today.
  m.outages = {{midnight - 30, midnight + 90},  // began yesterday
               {midnight + 3600, midnight + 3700},
               {midnight + 7200, midnight + 7265}};
  // The Hour fields work here as replies, lost, and latency sum: 196 + 4 = 200 pings with 4 lost,
  // or 2.0%.
  m.days[std::string(TODAY)][9] = monitor::Hour{196, 4, 196 * 20.0};
  set(m);
  auto w = page();
  std::string s = text_of(*w, "conn-figures");
  EXPECT_NE(s.find("Downtime today|2m 45s|2 outages · 2.0% of 200 pings lost|"), std::string::npos) << s;

  set(monitor::Monitor{});
  s = text_of(*w, "conn-figures");
  EXPECT_NE(s.find("0 outages · 0.0% of 0 pings lost"), std::string::npos) << s;
}

TEST_F(Connection, ThePacketLossMapHasACellPerHourWithPings) {
  int64_t today = *store::parse(TODAY);
  monitor::Monitor m;
  // 3 replies and 1 lost give 1 / 4 = 25.0% lost, and 75 / 3 = 25 ms average.
  m.days[std::string(TODAY)][14] = monitor::Hour{3, 1, 3 * 25.0};
  // With no replies and five lost the hour is 100% lost with an average of 0.
  m.days[store::key_of(today - 6)][0] = monitor::Hour{0, 5, 0};
  m.days[store::key_of(today - 7)][1] = monitor::Hour{10, 0, 100};  // a week ago: off the map
  charts::Heatmap map = connection::loss_map(m);
  // Cells are indexed by hour column first and day row second, with today in row 0 and six days
  // ago in row 6.
  ASSERT_EQ(map.cells.size(), 24u);
  ASSERT_EQ(map.rows(), 7u);
  size_t cells = 0;
  for (const auto& column : map.cells)
    for (const auto& cell : column) cells += cell.has_value();
  EXPECT_EQ(cells, 2u);
  ASSERT_TRUE(map.cells[14][0]);
  EXPECT_EQ(map.cells[14][0]->title, "Today 14:00");
  EXPECT_EQ(map.cells[14][0]->detail, "25.0% lost · 25 ms average");
  ASSERT_TRUE(map.cells[0][6]);
  EXPECT_EQ(map.cells[0][6]->detail, "100.0% lost · 0 ms average");
  EXPECT_EQ(map.cells[0][6]->value, 100);
  EXPECT_EQ(map.row_labels.front(), (std::pair<size_t, std::string>{0, "Wed"}));
  EXPECT_EQ(map.row_labels.back(), (std::pair<size_t, std::string>{6, "Thu"}));
  // Column labels appear at hour 6 but not at hour 7.
  EXPECT_EQ(map.col_labels[6], "06");
  EXPECT_FALSE(map.col_labels[7]);
  EXPECT_EQ(map.max, 100);
}

TEST_F(Connection, SpeedTestsShowTheNewestSixteenAndFiveRows) {
  auto w = page();
  EXPECT_NE(text_of(*w, "conn-tests-card").find("Run a test to measure your connection"), std::string::npos);
  EXPECT_NE(text_of(*w, "conn-figures").find("Last speed test|–|Not run yet|"), std::string::npos);

  for (size_t n : {3u, 20u}) {
    monitor::Monitor m;
    // Tests are an hour apart, oldest first, with downloads of 1e6, 2e6 and so on, so the newest
    // is 1e6 * n.
    for (size_t i = 0; i < n; ++i) m.tests.push_back({now() - 3600 * static_cast<int64_t>(n - i), 1e6 * (i + 1), 2e5});
    charts::Bars bars = connection::tests_chart(m, theme::Theme::of(w->window()));
    ASSERT_EQ(bars.series.size(), 1u);
    // The chart keeps the newest 16, and the card lists up to 5 rows, counted below by their Today
    // stamps.
    EXPECT_EQ(bars.series[0].values.size(), std::min<size_t>(n, 16)) << n;
    EXPECT_EQ(bars.series[0].values.back(), 1e6 * n);
    set(m);
    std::string s = text_of(*w, "conn-tests-card");
    size_t rows = 0;
    for (size_t at = s.find("Today"); at != std::string::npos; at = s.find("Today", at + 1)) ++rows;
    EXPECT_EQ(rows, std::min<size_t>(n, 5)) << s;
    EXPECT_NE(text_of(*w, "conn-figures").find(fmt::format("Last speed test|{}|", net::fmt_speed(1e6 * n))),
              std::string::npos);
  }
  prefs([](Prefs& p) { p.test_every = 6; });
  EXPECT_NE(text_of(*w, "conn-tests-card").find("Every 6 hours"), std::string::npos);
}

TEST_F(Connection, TheButtonStartsATestAndReadsTestingWhileItRuns) {
  monitor::Monitor before;
  before.tests.push_back({now() - 100, 5e6, 1e6});
  set(before);
  auto w = page();
  EXPECT_NE(text_of(*w, "speed-test").find("Run speed test"), std::string::npos);
  // Clicking sets testing at once. While the test runs the button has no click handler, so a
  // second click cannot start another.
  w->click("speed-test");
  EXPECT_TRUE(monitor().testing);
  EXPECT_NE(text_of(*w, "speed-test").find("Testing…"), std::string::npos);
  const fw::Node* button = w->window().find("speed-test");
  EXPECT_TRUE(!button->on || button->on->click.empty());

  // The test build's speed-test server is not running here: the test fails,
  // says so, and the figures stay.
  desktop::RecordingNotifier notes;
  desktop::ScopedNotifier scoped(notes);
  // Settling the background loop lets the test run until it fails, which ends testing, sends a
  // single notice and leaves the stored tests unchanged.
  t.loop.settle(t.bg);
  EXPECT_FALSE(monitor().testing);
  EXPECT_EQ(notes.bodies(), (std::vector<std::string>{"Speed test failed. Check your connection and try again."}));
  EXPECT_EQ(monitor().tests, before.tests);
  EXPECT_NE(text_of(*w, "conn-figures").find(fmt::format("Last speed test|{}|", net::fmt_speed(5e6))),
            std::string::npos);
}

TEST_F(Connection, TheRouterCardWhileTheSettingIsOn) {
  auto w = page();
  // The router card is absent while the setting is off.
  EXPECT_FALSE(w->window().find("conn-router"));
  prefs([](Prefs& p) { p.router = true; });
  struct Case {
    router::Router r;
    const char* want;
  };
  router::Router named;
  named.device = "Gateway";
  router::Router missing;
  missing.missing = true;
  // An empty record reads as still searching, missing as no answer, and a named device as waiting
  // for its first reading.
  for (const auto& c : std::vector<Case>{{{}, "Over UPnP|Looking for the router…|"},
                                         {missing, "No UPnP router answered. Turn on UPnP in the router's settings."},
                                         {named, "Gateway · every device, over UPnP|Reading the router…|"}}) {
    t.app.set_global(c.r);
    EXPECT_NE(text_of(*w, "conn-router").find(c.want), std::string::npos) << c.want;
  }
  named.rates = {{1000, 500}, {250000, 4000}};
  named.totals = {1500000, 500000};
  t.app.set_global(named);
  std::string s = text_of(*w, "conn-router");
  // The card shows the newest rate pair, 250000 and 4000 bytes per second, and the sum of the two
  // totals, 1500000 + 500000 = 2 MB.
  EXPECT_NE(s.find("250 kB/s|4 kB/s|2 MB since Purlow started watching|"), std::string::npos) << s;
}

TEST_F(Connection, PngsHealthyDuringAnOutageAndWithARouter) {
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  int64_t today = *store::parse(TODAY);
  monitor::Monitor m;
  // 720 pings, with every 97th one from index 5 on missing, and latencies cycling from 14 to 36
  // ms.
  for (int i = 0; i < 720; ++i) m.recent.push_back(i % 97 == 5 ? std::nullopt : std::optional(14.0f + (i * 7) % 23));
  for (int64_t d = 0; d < 7; ++d)
    for (uint32_t h = 0; h < 24; ++h) m.days[store::key_of(today - d)][h] = {700, (h * 5 + d) % 9 == 0 ? 40u : 0u, 700 * 18.0};
  for (int i = 0; i < 8; ++i) m.tests.push_back({now() - 86400 * (8 - i), 2e6 + 4e5 * i, 6e5});
  m.outages = {{now() - 7200, now() - 7100}};
  networks::Details details{"eth0", "Ethernet", {"192.168.1.1", "9.9.9.9"}, "192.168.1.20", "192.168.1.1",
                            networks::Public{"203.0.113.9", "DE"}};
  t.app.set_global(details);
  router::Router r;
  r.device = "FRITZ!Box 7590";
  // A full 120 rates, the count the router keeps.
  for (int i = 0; i < 120; ++i) r.rates.push_back({40000.0 + 9000 * (i % 13), 8000.0 * (i % 7)});
  r.totals = {812345678, 91234567};
  struct Shot {
    const char* name;
    bool outage, router;
    fw::Size size;  // the whole page, router card included
  };
  for (const auto& shot : std::vector<Shot>{{"healthy", false, false, {1000, 1180}},
                                            {"outage", true, false, {1000, 1180}},
                                            {"router", false, true, {1000, 1180}},
                                            {"narrow", false, true, {760, 1640}}}) {
    monitor::Monitor state = m;
    if (shot.outage) {
      // The outage shot adds an outage that began 95 s ago and 19 missing pings after the others.
      state.outage_start = now() - 95;
      for (int i = 0; i < 19; ++i) state.recent.push_back(std::nullopt);
    }
    set(state);
    t.app.set_global(r);
    // The card shows only in the router shots; in the others the setting is off.
    prefs([&](Prefs& p) { p.router = shot.router; });
    for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
      auto w = page(shot.size);
      w->window().set_appearance(a);
      t.loop.advance_seconds(1);  // past the charts' entry
      QImage img = w->frame(2);
      std::string name = fmt::format("connection-{}-{}", shot.name, a == fw::Appearance::Dark ? "dark" : "light");
      EXPECT_TRUE(fw::harness::save_png(img, dir + "/" + name + ".png"));
      view.reset();  // the window goes with this scope; its view must not outlive it
    }
  }
}

}  // namespace
