// The popover: its height and place under the icon, opening and closing, and
// what it draws (on the laid-out tree, and as PNGs in both palettes).
#include "shell/popover.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <map>

#include "framework/host.h"
#include "pages/firewall/builders.h"
#include "pages_fixture.h"
#include "shell/launch.h"

using namespace pages_test;

namespace {

TEST(PopoverPlace, LeftEdgeCentredAndHeldOffTheDisplayEdges) {
  struct Case {
    float anchor;
    std::optional<float> width;
    float left;
  } cases[] = {
      {640, 1280, 490},      {158, 1280, 8},  {100, 1280, 8},         {1280 - 158, 1280, 972},
      {1275, 1280, 972},     {2000, std::nullopt, 1850}, {3, std::nullopt, 8},
      {150, 300, 8},  // too narrow for both bounds: the left one wins
  };
  for (auto c : cases) EXPECT_EQ(popover::left(c.anchor, c.width), c.left) << c.anchor;
}

TEST(PopoverPlace, UnderTheIconUnlessThePanelIsAtTheBottom) {
  EXPECT_EQ(popover::top(24, 0, 456, 800), 30);
  // A panel along the bottom: the window ends 6 px above the icon.
  EXPECT_EQ(popover::top(800, 776, 456, 800), 776 - 6 - 456);
  // On a second display to the right, the window stays on that display.
  tray::Anchor a{QPoint(2500, 24), 0, QRect(1280, 0, 1280, 1024)};
  auto p = popover::place(a, 456);
  EXPECT_EQ(p.x, 1280 + 1280 - 308);
  EXPECT_EQ(p.y, 30);
}

TEST(PopoverPlace, DisplayOfAPointOnAPanelsLowerEdge) {
  std::vector<QRect> displays = {QRect(0, 0, 1280, 800), QRect(0, 800, 1280, 800)};
  EXPECT_EQ(tray::display_of(QPoint(10, 800), displays), displays[0]);
  EXPECT_EQ(tray::display_of(QPoint(10, 802), displays), displays[1]);
  EXPECT_EQ(tray::display_of(QPoint(2000, 10), displays), std::nullopt);
}

struct Popover : Pages {
  Popover() { popover_records(); }
  // A popover as tall as its rows, drawn once.
  std::unique_ptr<TestWindow> popover(bool can_block) {
    auto w = std::make_unique<TestWindow>(t.app, fw::Size{popover::WIDTH, 100}, [can_block](fw::Window& win, fw::App& a) {
      return std::make_shared<popover::Popover>(win, a, can_block);
    });
    (*w)->resize({popover::WIDTH, popover::height_for(w->window())});
    w->frame();
    return w;
  }
  void questions(size_t n) {
    t.app.update_global<filter::Filter>([n](filter::Filter& f, fw::App&) {
      f.asks.clear();
      for (size_t i = 0; i < n; ++i) f.asks.push_back({0, "Application " + std::to_string(i), "host.example"});
    });
  }
  void state(filter::FilterState s, bool asking) {
    t.app.update_global<filter::Filter>([s](filter::Filter& f, fw::App&) { f.state = s; });
    t.app.update_global<Firewall>([asking](Firewall& f, fw::App&) {
      f.ask_known = asking ? std::optional<std::set<std::string>>(std::set<std::string>{}) : std::nullopt;
    });
  }
  // The card's click closes the popover and shows the main window's Firewall page.
  void expect_card_opens_the_firewall_page(TestWindow& w) {
    w.click("mode");
    EXPECT_TRUE(w->closed());
    auto* main = window::main_window(t.app);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->room, window::Room::Firewall);
  }
  void busy() {
    t.app.update_global<net::Usage>([](net::Usage& u, fw::App&) {
      for (int i = 0; i < 120; ++i) u.rates.push_back({20000.0 + 3000 * (i % 17), 4000.0 + 900 * (i % 5)});
      u.last = {8'400'000'000, 912'000'000};
    });
    log().days[std::string(TODAY)] = day_of(1'234'000'000, 87'600'000);
    log().days[std::string(TODAY)].blocked["Slack"] = 4;
    log().days[std::string(TODAY)].blocked["curl"] = 1;
    t.app.update_global<apps::Live>([](apps::Live& l, fw::App&) {
      l.rates = {{"Safari", {250000, 12000}}, {"Spotify", {180000, 2000}}, {"Mail", {9000, 4000}},
                 {"Slack", {3000, 2500}}, {"curl", {100, 0}}};
    });
    t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) {
      f.state = filter::FilterState::On;
      f.asks = {{0, "Figma", "api.figma.example"}, {0, "Notion", "notion.example"}};
      f.blocked.push_back({0, "Slack", "tracker.example"});
    });
  }
};

TEST_F(Popover, StatusCardByFilterState) {
  struct Case {
    filter::FilterState state;
    bool asking;
    const char* text;  // with the label above it
    fw::Hsla colour;
  };
  const auto muted = theme::Theme::from(theme::LIGHT).muted;
  const Case cases[] = {{filter::FilterState::Off, false, "Firewall|Paused", muted},
                        {filter::FilterState::Installing, false, "Firewall|Setting up…", muted},
                        {filter::FilterState::Approve, false, "Firewall|Waiting for the service", firewall::amber()},
                        {filter::FilterState::Allow, false, "Firewall|Turning on…", firewall::amber()},
                        {filter::FilterState::On, false, "Firewall|Blocking", firewall::green()},
                        {filter::FilterState::On, true, "Firewall|Blocking · Ask", firewall::green()},
                        {filter::FilterState::Error, false, "Firewall|Couldn't turn on", firewall::red()},
                        {filter::FilterState::Absent, false, "Firewall|Service not running", muted},
                        {filter::FilterState::Stopped, true, "Filter service stopped|Not blocking", firewall::red()}};
  for (auto c : cases) {
    state(c.state, c.asking);
    auto w = popover(true);
    EXPECT_EQ(texts((*w)->find("mode")), std::string(c.text) + "|") << static_cast<int>(c.state);
    EXPECT_EQ((*w)->find("mode")->children[0].node().style.background, c.colour) << static_cast<int>(c.state);
  }
}

TEST_F(Popover, AStoppedOrAbsentServiceLeadsToTheFirewallPageInsteadOfAskingIt) {
  std::vector<bool> calls;
  filter::ScopedEnable seen([&](bool on) { calls.push_back(on); });
  for (auto s : {filter::FilterState::Stopped, filter::FilterState::Absent}) {
    state(s, false);
    expect_card_opens_the_firewall_page(*popover(true));
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(Popover, CardClicksTurnBlockingOnAndOffButNotWhileSettingUp) {
  std::vector<bool> calls;
  filter::ScopedEnable seen([&](bool on) { calls.push_back(on); });
  for (auto s : {filter::FilterState::Installing, filter::FilterState::On, filter::FilterState::Off,
                 filter::FilterState::Error}) {
    state(s, false);
    auto w = popover(true);
    w->click("mode");
  }
  EXPECT_EQ(calls, (std::vector<bool>{false, true, true}));
}

TEST_F(Popover, BellSwitchesAskingAndTheCardFollows) {
  state(filter::FilterState::On, true);
  auto w = popover(true);
  w->click("ask");
  EXPECT_FALSE(t.app.global<Firewall>().ask_known.has_value());
  w->frame();
  EXPECT_EQ(texts((*w)->find("mode")), "Firewall|Blocking|");
}

// A user the filter lets only read: the card leads to the Firewall page,
// which says why, and the bell takes no click.
TEST_F(Popover, AUserWhoMayNotSteerTheFilterIsSentToThePageAndTheBellIsInert) {
  std::vector<bool> calls;
  filter::ScopedEnable seen([&](bool on) { calls.push_back(on); });
  state(filter::FilterState::On, true);
  t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) { f.steers = false; });
  auto w = popover(true);
  w->click("ask");
  EXPECT_TRUE(t.app.global<Firewall>().ask_known.has_value());
  EXPECT_LT((*w)->find("ask")->style.opacity, 1.0f);
  expect_card_opens_the_firewall_page(*w);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Popover, WithoutTheFilterThereIsNoControlsRow) {
  auto w = popover(false);
  EXPECT_EQ((*w)->find("mode"), nullptr);
  EXPECT_EQ((*w)->find("ask"), nullptr);
  // The window is as tall as what it shows: the footer ends it.
  EXPECT_NEAR(w->bounds("quit").bottom(), (*w)->viewport().height - 6 - 1, 1);
}

// The counter tick notifies every second while the popover is open. A
// second that changes nothing it shows asks for no frame (the frame it would
// draw is the one on screen); new traffic, a moved bar or new counters do.
TEST_F(Popover, ASecondThatChangesNothingItShowsAsksForNoFrame) {
  using Rates = std::deque<std::pair<double, double>>;
  using Counters = std::pair<uint64_t, uint64_t>;
  const Rates still(7, {0.0, 0.0});
  Rates moved = still;
  moved.push_back({3000, 0});
  const Counters before{5000, 500};
  struct Case {
    const char* what;
    Rates rates;
    std::pair<double, double> added;
    Counters counters;
    bool redraws;
  };
  const Case cases[] = {
      {"the first still second", {}, {0, 0}, before, false},
      {"a still second after still ones", still, {0, 0}, before, false},
      {"a still second after traffic moves its bar", moved, {0, 0}, before, true},
      {"traffic after still seconds", still, {3000, 10}, {8000, 510}, true},
      {"counters that start again from less", still, {0, 0}, {100, 50}, true},
  };
  for (const auto& c : cases) {
    t.app.update_global<net::Usage>([&](net::Usage& u, fw::App&) {
      u.rates = c.rates;
      u.last = before;
    });
    auto w = popover(false);
    QImage shown = w->frame();
    ASSERT_FALSE((*w)->needs_frame()) << c.what;
    t.app.update_global<net::Usage>([&](net::Usage& u, fw::App&) {
      u.rates.push_back(c.added);
      u.last = c.counters;
    });
    EXPECT_EQ((*w)->needs_frame(), c.redraws) << c.what;
    (*w)->refresh();
    EXPECT_EQ(w->frame() == shown, !c.redraws) << c.what;
  }
}

TEST_F(Popover, QuietPopoverShowsZerosAndTheQuietLine) {
  auto w = popover(true);
  std::string all = texts((*w)->root());
  EXPECT_NE(all.find("Quiet: no app is using the network"), std::string::npos) << all;
  EXPECT_NE(all.find("Today|0 B|0 B|"), std::string::npos) << all;
  EXPECT_EQ(texts((*w)->find("blocked")), "0|Blocked today|");
  EXPECT_EQ(all.find("Data plan"), std::string::npos);
}

TEST_F(Popover, BusyPopoverShowsLiveAppsQuestionsAndBlocked) {
  busy();
  t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) {
    for (int i = 0; i < 3; ++i) f.asks.push_back({0, "App" + std::to_string(i), "h.example"});
  });
  auto w = popover(true);
  // Five questions, three rows.
  EXPECT_NE((*w)->find(fw::ElementId("ask-deny", 2)), nullptr);
  EXPECT_EQ((*w)->find(fw::ElementId("ask-deny", 3)), nullptr);
  // Four live rows of five apps, in Live's order.
  EXPECT_NE((*w)->find(fw::ElementId("active", 3)), nullptr);
  EXPECT_EQ((*w)->find(fw::ElementId("active", 4)), nullptr);
  EXPECT_EQ(texts((*w)->find(fw::ElementId("active", 0))).substr(0, 7), "S|Safar");
  EXPECT_EQ(texts((*w)->find("blocked")), "5|Blocked today|Slack · tracker.example|");
}

TEST_F(Popover, TwoLiveAppsKeepTheListHeight) {
  t.app.update_global<apps::Live>([](apps::Live& l, fw::App&) { l.rates = {{"Safari", {1, 1}}, {"Mail", {1, 1}}}; });
  auto w = popover(true);
  EXPECT_NE((*w)->find(fw::ElementId("active", 1)), nullptr);
  EXPECT_EQ((*w)->find(fw::ElementId("active", 2)), nullptr);
  float list_top = w->bounds(fw::ElementId("active", 0)).top();
  EXPECT_NEAR(w->bounds("blocked").top() - list_top, 104 + 8 + 1, 1);
}

TEST_F(Popover, PlanRowTurnsRedAtNinetyPercentAndShowsWhatIsLeft) {
  struct Case {
    uint64_t used;
    const char* left;
  } cases[] = {{899'000'000, "101 MB left"}, {900'000'000, "100 MB left"}, {1'500'000'000, "0 B left"}};
  for (auto c : cases) {
    t.app.set_global(Plan{});
    t.app.update_global<Plan>([](Plan& p, fw::App&) { p.cap_gb = 1; });
    log().days[std::string(TODAY)] = day_of(c.used, 0);
    auto w = popover(true);
    std::string all = texts((*w)->root());
    EXPECT_NE(all.find(std::string("Data plan|") + c.left), std::string::npos) << all;
  }
}

TEST_F(Popover, LinksCloseThePopoverBeforeOpeningTheMainWindow) {
  busy();
  auto w = popover(true);
  w->click(fw::ElementId("active", 1));
  EXPECT_TRUE((*w)->closed());
  auto* main = window::main_window(t.app);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->room, window::Room::Apps);
  EXPECT_EQ(main->page_app, "Spotify");
}

TEST_F(Popover, QuitGoesThroughTheQuitHook) {
  int quits = 0;
  t.app.global<shell::Quit>().fn = [&](fw::App&) { ++quits; };
  auto w = popover(true);
  w->click("quit");
  EXPECT_EQ(quits, 1);
}

// The real toggle, with windows on Qt's offscreen platform.
TEST_F(Popover, ToggleOpensClosesAndIgnoresTheClickThatClosedIt) {
  auto anchor = [] { return std::optional<tray::Anchor>({QPoint(1200, 24), 0, QRect(0, 0, 1280, 800)}); };
  auto open = [&]() -> fw::Window* {
    t.loop.settle(t.bg);
    for (auto* w : fw::windows(t.app))
      if (w->view_as<popover::Popover>()) return w;
    return nullptr;
  };
  popover::toggle(t.app, anchor);
  fw::Window* w = open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->viewport().height, popover::height_for(*w));
  popover::toggle(t.app, anchor);
  EXPECT_EQ(open(), nullptr);
  popover::toggle(t.app, anchor);
  w = open();
  ASSERT_NE(w, nullptr);

  // A click elsewhere takes the activation: the popover closes, and the
  // tray click that did it does not reopen it.
  w->set_active(true);
  w->set_active(false);
  EXPECT_EQ(open(), nullptr);
  popover::toggle(t.app, anchor);
  EXPECT_EQ(open(), nullptr);
  t.loop.manual_clock().advance(std::chrono::seconds(1));
  popover::toggle(t.app, anchor);
  w = open();
  ASSERT_NE(w, nullptr);

  // Escape closes it; the activation it loses on the way out is no click
  // elsewhere: the next click opens it again.
  w->set_active(true);
  QWindow* shown = fw::harness::shown_window("Purlow");
  ASSERT_NE(shown, nullptr);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(shown, &escape);
  t.loop.run_posted();
  w->set_active(false);
  EXPECT_EQ(open(), nullptr);
  popover::toggle(t.app, anchor);
  EXPECT_NE(open(), nullptr);

  // No icon, no popover: the answer says so, for the caller to open the
  // main window instead. Every other click is taken.
  popover::close(t.app);
  ASSERT_EQ(open(), nullptr);
  t.loop.manual_clock().advance(std::chrono::seconds(1));
  EXPECT_FALSE(popover::toggle(t.app, [] { return std::optional<tray::Anchor>(); }));
  EXPECT_EQ(open(), nullptr);
  EXPECT_TRUE(popover::toggle(t.app, anchor));
  EXPECT_TRUE(popover::toggle(t.app, anchor));
}

// Every box and every line of text of the popover in `w` lies inside it, and
// its footer ends it: no row is cut, and no blank is left under it.
void expect_rows_inside(const fw::Window& w, const std::string& what) {
  float h = w.viewport().height;
  const fw::Node* root = w.root();
  ASSERT_NE(root, nullptr) << what;
  std::function<void(const fw::Node&)> walk = [&](const fw::Node& n) {
    if (n.bounds.size.height > 0) {
      EXPECT_LE(n.bounds.bottom(), h + 0.5f) << what << ": " << (n.id ? n.id->text() : texts(&n));
    }
    for (auto& c : n.children) walk(c.node());
  };
  walk(*root);
  each_line(root, [&](const std::string& line, Seen seen) { EXPECT_EQ(seen, Seen::Whole) << what << ": " << line; });
  // The footer, then the border, and what rounds up to a whole pixel.
  EXPECT_NEAR(root->children.back().node().bounds.bottom(), h - 1, 1.0f) << what;
}

// Draws `w` at 1x and 2x in both palettes into shell-png/NAME-{light,dark}-{1,2}x.png.
void save_pngs(fw::Window& w, const std::string& name) {
  std::string dir = std::string(PURLOW_BIN_DIR) + "/shell-png";
  std::filesystem::create_directories(dir);
  fw::Size size = w.viewport();
  for (auto a : {fw::Appearance::Light, fw::Appearance::Dark})
    for (int scale : {1, 2}) {
      w.set_appearance(a);
      QImage frame(static_cast<int>(size.width) * scale, static_cast<int>(size.height) * scale,
                   QImage::Format_ARGB32_Premultiplied);
      frame.setDevicePixelRatio(scale);
      frame.fill(Qt::transparent);
      QPainter painter(&frame);
      w.draw(painter);
      painter.end();
      std::string file =
          fmt::format("{}/{}-{}-{}x.png", dir, name, a == fw::Appearance::Dark ? "dark" : "light", scale);
      EXPECT_TRUE(fw::harness::save_png(frame, file));
      expect_rows_inside(w, file);
    }
}

// The popover opens as tall as its rows, whatever waits: questions (whose
// three answers take a line of their own while a network is current), the
// plan, a stopped service.
TEST_F(Popover, OpensAsTallAsItsRows) {
  const tray::Anchor top{QPoint(640, 24), 0, QRect(0, 0, 1280, 1024)};
  struct Case {
    const char* name;
    size_t questions;
    bool network;
    filter::FilterState state;
    bool plan;
  };
  using enum filter::FilterState;
  const Case cases[] = {{"quiet", 0, false, On, false},         {"one-question", 1, true, On, false},
                        {"two-questions", 2, true, On, false},  {"three-questions", 3, true, On, false},
                        {"five-questions", 5, true, On, true},  {"two-questions-no-network", 2, false, On, false},
                        {"stopped", 0, false, Stopped, false},  {"stopped-with-plan", 0, true, Stopped, true}};
  busy();
  std::map<std::string, float> heights;
  for (const Case& c : cases) {
    questions(c.questions);
    state(c.state, true);
    t.app.set_global(Current{c.network ? std::optional<std::string>("home") : std::nullopt});
    t.app.update_global<Plan>([&](Plan& p, fw::App&) { p.cap_gb = c.plan ? 2 : 0; });
    popover::toggle(t.app, [&] { return std::optional<tray::Anchor>(top); });
    t.loop.settle(t.bg);
    fw::Window* w = fw::windows(t.app).back();
    ASSERT_NE(w->view_as<popover::Popover>(), nullptr) << c.name;
    QWindow* shown = fw::harness::shown_window("Purlow");
    ASSERT_NE(shown, nullptr) << c.name;
    float h = w->viewport().height;
    EXPECT_EQ(shown->geometry(), QRect(490, 30, 300, static_cast<int>(h))) << c.name;
    fw::harness::grab(shown);  // drawn as on screen
    expect_rows_inside(*w, c.name);
    // With the firewall's controls, which only an installed app shows.
    auto controlled = popover(true);
    save_pngs(controlled->window(), std::string("popover-open-") + c.name);
    EXPECT_EQ(controlled->window().viewport().height, h + 60) << c.name;
    heights[c.name] = h;
    popover::close(t.app);
    t.loop.settle(t.bg);
  }
  // Each question shown adds its row; the fourth and fifth show none.
  EXPECT_LT(heights["quiet"], heights["one-question"]);
  EXPECT_LT(heights["one-question"], heights["two-questions"]);
  EXPECT_LT(heights["two-questions-no-network"], heights["two-questions"]);
  EXPECT_LT(heights["two-questions"], heights["three-questions"]);
}

// Questions that come while it is open grow the window, so that every row
// stays inside it; over a bottom panel it grows upwards, keeping 6 px above
// the icon. Once answered, it shrinks back.
TEST_F(Popover, QuestionsWhileOpenRefitTheWindowUnderItsAnchor) {
  const tray::Anchor bottom{QPoint(640, 800), 776, QRect(0, 0, 1280, 800)};
  t.app.set_global(Current{std::string("home")});
  popover::toggle(t.app, [&] { return std::optional<tray::Anchor>(bottom); });
  t.loop.settle(t.bg);
  QWindow* shown = fw::harness::shown_window("Purlow");
  ASSERT_NE(shown, nullptr);
  fw::Window* w = fw::windows(t.app).back();
  ASSERT_NE(w->view_as<popover::Popover>(), nullptr);
  float opened = w->viewport().height;
  std::map<size_t, float> heights;
  for (size_t n : {2, 4, 0}) {
    t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) { f.state = filter::FilterState::On; });
    questions(n);
    t.loop.settle(t.bg);
    float h = heights[n] = w->viewport().height;
    EXPECT_EQ(shown->geometry(), QRect(490, 776 - 6 - static_cast<int>(h), 300, static_cast<int>(h))) << n;
    save_pngs(*w, fmt::format("popover-refit-{}", n));
  }
  EXPECT_GT(heights[2], opened);
  EXPECT_GT(heights[4], heights[2]);
  EXPECT_EQ(heights[0], opened);
}

TEST_F(Popover, PngsQuietBusyAndWithAPlanInBothPalettes) {
  std::string dir = std::string(PURLOW_BIN_DIR) + "/shell-png";
  std::filesystem::create_directories(dir);
  for (const char* kind : {"quiet", "busy", "plan"}) {
    if (std::string(kind) == "busy") busy();
    if (std::string(kind) == "plan") {
      t.app.update_global<Plan>([](Plan& p, fw::App&) { p.cap_gb = 2; });
      log().days[std::string(TODAY)] = day_of(1'850'000'000, 40'000'000);
    }
    for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
      auto w = popover(true);
      (*w)->set_appearance(a);
      (*w)->refresh();
      std::string name = fmt::format("popover-{}-{}.png", kind, a == fw::Appearance::Dark ? "dark" : "light");
      EXPECT_TRUE(fw::harness::save_png(w->frame(2), dir + "/" + name));
      // Everything fits: the footer ends inside the window.
      EXPECT_LE(w->bounds("quit").bottom(), (*w)->viewport().height) << name;
    }
  }
}

TEST_F(Popover, PngsOfAStoppedAndAnAbsentServiceInBothPalettes) {
  std::string dir = std::string(PURLOW_BIN_DIR) + "/shell-png";
  std::filesystem::create_directories(dir);
  busy();
  for (auto s : {filter::FilterState::Stopped, filter::FilterState::Absent}) {
    state(s, true);
    for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
      auto w = popover(true);
      (*w)->set_appearance(a);
      (*w)->refresh();
      std::string name = fmt::format("popover-{}-{}.png", s == filter::FilterState::Stopped ? "stopped" : "absent",
                                     a == fw::Appearance::Dark ? "dark" : "light");
      EXPECT_TRUE(fw::harness::save_png(w->frame(2), dir + "/" + name));
      EXPECT_LE(w->bounds("quit").bottom(), (*w)->viewport().height) << name;
    }
  }
}

}  // namespace
