// The frame of the main window on the laid-out tree: the sidebar and its
// rooms, the live speed card, the page container with no drag strip over it;
// PNGs of the frame on four rooms in both palettes (light at 2x, dark at 1x)
// at the minimum, the default and a wide size.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pages_fixture.h"

using namespace pages_test;
using window::Room;

namespace {

using Frame = Pages;

// Records what the window asks of its host.
struct RecordingHost final : fw::Host {
  std::vector<std::string> calls;
  void schedule_frame() override {}
  void set_cursor(fw::Cursor) override {}
  void close() override { calls.push_back("close"); }
  void start_move() override { calls.push_back("move"); }
  void title_bar_double_click() override { calls.push_back("double"); }
  void minimize() override { calls.push_back("minimize"); }
  void zoom() override { calls.push_back("zoom"); }
  void activate() override { calls.push_back("activate"); }
  void set_frame(fw::Size, std::optional<fw::Point>) override { calls.push_back("frame"); }
};

TEST_F(Frame, TheSidebarListsTheRoomsAndTheFirewallOnlyWhenItCanBlock) {
  for (bool firewall : {false, true}) {
    auto w = open({1000, 680}, firewall);
    float y = 0;
    size_t rows = 0;
    for (const auto& e : window::ROOMS) {
      fw::Bounds b = w->bounds(e.label);
      if (e.room == Room::Firewall && !firewall) {
        EXPECT_EQ(b.size.width, 0);
        continue;
      }
      ++rows;
      EXPECT_EQ(b.left(), 10) << e.label;
      EXPECT_EQ(b.size.width, 188 - 1 - 20) << e.label;  // within the border and padding
      EXPECT_GE(b.top(), y) << e.label;  // in table order, no overlap
      y = b.bottom();
    }
    EXPECT_EQ(rows, firewall ? 8u : 7u);
  }
}

TEST_F(Frame, AClickOnASidebarRowSwitchesTheRoomAndStoresIt) {
  auto w = open();
  // The desktop test clicks the real window here.
  EXPECT_TRUE(w->bounds("Weekly").contains({60, 112}));
  uint64_t before = view->generation;
  w->click("Weekly");
  EXPECT_EQ(view->room, Room::Weekly);
  EXPECT_EQ(view->generation, before + 1);
  EXPECT_EQ(t.app.global<Prefs>().room, "weekly");
  w->frame();
  EXPECT_GT(w->bounds("weekly").size.width, 0);
  EXPECT_NE(texts(w->window().find("weekly")).find("Week of Mar 9"), std::string::npos);
}

TEST_F(Frame, TheSpeedCardShowsTheLastRatesAndTheCurrentNetwork) {
  auto w = open();
  EXPECT_EQ(texts(w->window().find("sidebar")).find("Net"), std::string::npos);
  EXPECT_EQ(w->bounds("sidebar-net").size.width, 0);
  std::string idle = texts(w->window().find("sidebar"));
  EXPECT_NE(idle.find("0 B/s|Down|"), std::string::npos) << idle;
  EXPECT_NE(idle.find("0 B/s|Up|"), std::string::npos) << idle;

  networks(1, true);
  t.app.update_global<net::Usage>([](net::Usage& u, fw::App&) { u.rates = {{1000, 2000}, {1500000, 250}}; });
  w->frame();
  std::string busy = texts(w->window().find("sidebar"));
  EXPECT_NE(busy.find("1.5 MB/s|Down|"), std::string::npos) << busy;
  EXPECT_NE(busy.find("250 B/s|Up|"), std::string::npos) << busy;
  EXPECT_NE(texts(w->window().find("sidebar-net")).find("Net 0"), std::string::npos);

  // Not a known network: its key, drawn as the current network changes.
  w->frame();
  t.app.set_global(Current{std::string("aa:bb")});
  EXPECT_TRUE(w->window().needs_frame());
  w->frame();
  EXPECT_NE(texts(w->window().find("sidebar-net")).find("aa:bb"), std::string::npos);
}

// The counter tick notifies every second while the window is open. A second
// that only lengthens a still history (a still rate draws only the track, as
// a missing one does) shows nothing new and asks for no frame; the frame it
// would draw is the one on screen.
TEST_F(Frame, ASecondThatChangesNoPixelOfTheSpeedCardAsksForNoFrame) {
  using Rates = std::deque<std::pair<double, double>>;
  auto still = [](size_t n) { return Rates(n, {0.0, 0.0}); };
  auto then = [](Rates r, std::pair<double, double> rate) {
    if (r.size() >= net::Usage::MAX_RATES) r.pop_front();
    r.push_back(rate);
    return r;
  };
  struct Case {
    const char* what;
    Rates before;
    std::pair<double, double> added;
    bool redraws;
  };
  const Case cases[] = {
      {"the first still second", {}, {0, 0}, false},
      {"a still second after still ones", still(7), {0, 0}, false},
      {"the still second that fills the history", still(119), {0, 0}, false},
      {"a still second after traffic moves its bar", then(still(5), {3000, 0}), {0, 0}, true},
      {"traffic after still seconds", still(7), {3000, 10}, true},
      {"the same traffic again adds a bar", then(still(5), {3000, 0}), {3000, 0}, true},
  };
  for (const auto& c : cases) {
    t.app.update_global<net::Usage>([&](net::Usage& u, fw::App&) { u.rates = c.before; });
    auto w = open();
    QImage shown = w->frame();
    ASSERT_FALSE(w->window().needs_frame()) << c.what;
    t.app.update_global<net::Usage>([&](net::Usage& u, fw::App&) { u.rates = then(u.rates, c.added); });
    EXPECT_EQ(w->window().needs_frame(), c.redraws) << c.what;
    w->window().refresh();
    EXPECT_EQ(w->frame() == shown, !c.redraws) << c.what;
  }
}

TEST(SpeedTop, ScalesThePeakWithAFloor) {
  EXPECT_EQ(window::speed_top({}), 80000);
  EXPECT_EQ(window::speed_top({{10, 10}}), 80000);
  EXPECT_EQ(window::speed_top({{50000, 20000}, {1000, 0}}), 87500);
}

TEST_F(Frame, PagesScrollInsideTheMainAreaExceptSettings) {
  auto w = open();
  EXPECT_EQ(w->bounds("sidebar"), (fw::Bounds{{0, 0}, {188, 680}}));
  EXPECT_EQ(w->bounds("main"), (fw::Bounds{{188, 0}, {812, 680}}));
  EXPECT_EQ(w->bounds("content").left(), 188 + 22);
  EXPECT_EQ(w->bounds("content").size.width, 812 - 44);
  view->go(Room::Settings);
  w->frame();
  EXPECT_EQ(w->bounds("main").size.width, 0);
  EXPECT_GT(w->bounds("settings").size.width, 0);
  view->go(Room::Connection);
  w->frame();
  EXPECT_GT(w->bounds("main").size.width, 0);
}

TEST_F(Frame, TheContentColumnStopsAt1100AndStaysCentred) {
  auto w = open({1600, 900});
  fw::Bounds c = w->bounds("content");
  EXPECT_EQ(c.size.width, 1100);
  EXPECT_FLOAT_EQ(c.left() - (188 + 22), (1600 - 188 - 44 - 1100) / 2.0f);
}

// The window manager's title bar moves the window: the top of the sidebar and
// of the page is content at the page's normal margin, and a press there
// reaches what lies under it.
TEST_F(Frame, TheTopOfTheWindowIsContentNotADragStrip) {
  auto w = open({1000, 680}, true);
  RecordingHost host;
  w->window().set_host(&host);
  EXPECT_EQ(w->bounds("content").top(), 22);
  EXPECT_EQ(w->bounds("title").top(), 14);
  w->click("title");
  w->window().mouse_down({600, 10});
  w->window().mouse_up({600, 10});
  EXPECT_TRUE(host.calls.empty());
  view->go(Room::Settings);
  w->frame();
  EXPECT_EQ(w->bounds("settings-body").top(), 22);
  EXPECT_LT(w->bounds(fw::ElementId("pane", 0)).top(), 22 + 40);
  w->window().set_host(nullptr);
}

// A scrolled room leaves the next one at its top; coming back opens it at the top too.
TEST_F(Frame, EachRoomOpensAtItsTop) {
  for (size_t i = 0; i < 40; ++i) log().days[store::date(-static_cast<int64_t>(i))] = day_of(1000000 * (i + 1), 3000);
  auto w = open();
  w->window().scroll({500, 300}, {0, 600});
  w->frame();
  ASSERT_LT(w->bounds("content").top(), 0);
  w->click("Daily");
  w->frame();
  EXPECT_EQ(w->bounds("content").top(), 22);
  w->window().scroll({500, 300}, {0, 300});
  w->click("Overview");
  w->frame();
  EXPECT_EQ(w->bounds("content").top(), 22);
}

// Every element with an id inside the main area lies within it.
void expect_inside(const fw::Node& n, fw::Bounds area, const std::string& where) {
  if (n.id && n.bounds.size.width > 0) {
    EXPECT_GE(n.bounds.left(), area.left() - 0.5f) << n.id->text() << " " << where;
    EXPECT_LE(n.bounds.right(), area.right() + 0.5f) << n.id->text() << " " << where;
  }
  for (auto& c : n.children) expect_inside(c.node(), area, where);
}

TEST_F(Frame, PngsOfFourRoomsInBothPalettesAtThreeSizes) {
  networks(4, true);
  for (size_t i = 0; i < 20; ++i) log().days[store::date(static_cast<int64_t>(i))] = day_of(1000000 * (i + 1), 300000, "net0");
  t.app.update_global<net::Usage>([](net::Usage& u, fw::App&) {
    for (int i = 0; i < 120; ++i) u.rates.push_back({20000.0 * (i % 17), 6000.0 * (i % 5)});
  });
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  for (fw::Size size : {fw::Size{1000, 680}, fw::Size{760, 480}, fw::Size{1400, 900}}) {
    for (Room room : {Room::Overview, Room::Weekly, Room::Apps, Room::Settings}) {
      for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
        auto w = open(size);
        view->go(room);
        w->window().set_appearance(a);
        float scale = a == fw::Appearance::Dark ? 1 : 2;
        QImage img = w->frame(scale);
        std::string where = fmt::format("{}-{}x{}-{}@{}x", window::entry(room).key, size.width, size.height,
                                        a == fw::Appearance::Dark ? "dark" : "light", scale);
        EXPECT_TRUE(fw::harness::save_png(img, dir + "/" + where + ".png"));
        if (room != Room::Settings) expect_inside(*w->window().find("content"), w->bounds("content"), where);
        EXPECT_LE(w->bounds("sidebar-net").bottom(), size.height - 14) << where;
      }
    }
  }
}

}  // namespace
