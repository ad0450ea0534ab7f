// The Firewall page's frame on the laid-out tree: the status line and the
// setup banner in every filter state, the "Blocking" switch's click per state,
// the banner's buttons, the tab row and the search field.
#include "firewall_fixture.h"

using namespace firewall_test;
using filter::FilterState;

namespace {

using Frame = FirewallPage;

struct StatusCase {
  bool available;
  FilterState state;
  uint64_t blocked_today;
  const char* line;
};

// The unavailable row uses On with four blocks and still expects the watching-only line, so
// availability outranks the filter state. Error reads the same as Off.
TEST_F(Frame, TheStatusLineFollowsTheFilterStateAndTodaysBlockedCount) {
  const StatusCase cases[] = {
      {false, FilterState::On, 4, "Watching only: this copy can't block"},
      {true, FilterState::Off, 4, "Off · nothing is blocked"},
      {true, FilterState::Installing, 0, "Setting up…"},
      {true, FilterState::Approve, 0, "Off · waiting for the filter service"},
      {true, FilterState::Allow, 0, "Turning blocking on…"},
      {true, FilterState::Absent, 3, "Off · the filter service isn't running"},
      {true, FilterState::Stopped, 3, "Not blocking: the filter service stopped"},
      {true, FilterState::On, 0, "Blocking · 0 connections blocked today"},
      {true, FilterState::On, 1, "Blocking · 1 connection blocked today"},
      {true, FilterState::On, 7, "Blocking · 7 connections blocked today"},
      {true, FilterState::Error, 2, "Off · nothing is blocked"},
  };
  for (const auto& c : cases) {
    // Clearing the days on each pass keeps one case's counts out of the next.
    log().days.clear();
    // Yesterday's blocks never count.
    log().days[store::date(1)].blocked["Old"] = 9;
    // The count is split over two apps, so the line must sum them. For example, 7 gives A 4 and B
    // 3, and 1 gives A 1 and B 0. A count of zero adds no entries at all.
    if (c.blocked_today) {
      today().blocked["A"] = c.blocked_today - c.blocked_today / 2;
      today().blocked["B"] = c.blocked_today / 2;
    }
    state(c.state);
    auto w = page({1000, 680}, c.available);
    // The '|' after the expected text means the status run must end there, with nothing after it.
    // Streaming c.line names the failing case.
    EXPECT_NE(text(*w, "firewall").find(std::string(c.line) + "|"), std::string::npos) << c.line;
  }
}

TEST_F(Frame, AStoppedServiceReadsInRedAndTheOthersInMuted) {
  for (FilterState s : {FilterState::Stopped, FilterState::Absent, FilterState::On}) {
    state(s);
    auto w = page();
    // This path reaches the status line inside the "firewall" element. Any change to how the
    // header nests its children must change this path too.
    const fw::Node& line = w->window().find("firewall")->children[0].node().children[0].node().children[1].node();
    // Only Stopped is red. Absent, though its service isn't running either, shares the muted tone
    // of On.
    auto tone = s == FilterState::Stopped ? firewall::red() : theme::Theme::from(theme::LIGHT).muted;
    EXPECT_EQ(line.style.text.color, tone) << static_cast<int>(s);
  }
}

// One banner case. The colour is the tone whose 0.1 opacity becomes the banner's background.
struct BannerCase {
  bool available;
  FilterState state;
  const char* title;   // nullptr: no banner
  const char* button;  // element id, or nullptr
  int done;            // steps ticked, or -1 without steps
  fw::Hsla colour;
};

TEST_F(Frame, OneBannerPerStateWithItsStepsAndButton) {
  const fw::Hsla ink = theme::Theme::from(theme::LIGHT).ink;
  const BannerCase cases[] = {
      {false, FilterState::Off, "Blocking needs Purlow's filter service", nullptr, -1, ink},
      {true, FilterState::Off, nullptr, nullptr, -1, ink},
      {true, FilterState::Installing, nullptr, nullptr, -1, ink},
      {true, FilterState::On, nullptr, nullptr, -1, ink},
      {true, FilterState::Absent, "Purlow's filter service isn't running", "fw-settings", 0, ink},
      {true, FilterState::Approve, "Start Purlow's filter service", "fw-settings", 0, firewall::amber()},
      {true, FilterState::Allow, "One more: turning filtering on", nullptr, 2, firewall::amber()},
      {true, FilterState::Stopped, "Not blocking: the filter service stopped", "fw-settings", 0, firewall::red()},
      {true, FilterState::Error, "Blocking couldn't turn on", "fw-retry", -1, firewall::red()},
  };
  for (const auto& c : cases) {
    // Every state gets the same detail text, but only Error is checked for showing it.
    state(c.state, "The filter service stopped.");
    auto w = page({1000, 680}, c.available);
    std::string where = c.title ? c.title : "none";
    // ASSERT stops the test here rather than going on to read a banner that isn't there.
    ASSERT_EQ(shown(*w, "fw-banner"), c.title != nullptr) << where;
    if (!c.title) continue;
    std::string banner = text(*w, "fw-banner");
    // rfind with position 0 returns 0 only when the banner text starts with the title and the
    // title ends its run.
    EXPECT_EQ(banner.rfind(std::string(c.title) + "|", 0), 0u) << banner;
    EXPECT_EQ(w->window().find("fw-banner")->style.background, c.colour.opacity(0.1f)) << where;
    // Each of the two buttons must show exactly when it is the case's button. So no banner shows
    // both, and Allow, Off and the unavailable copy show neither.
    for (const char* id : {"fw-settings", "fw-retry"})
      EXPECT_EQ(shown(*w, id), c.button && std::string(c.button) == id) << where << " " << id;
    if (c.state == FilterState::Error) {
      EXPECT_NE(banner.find("|The filter service stopped.|"), std::string::npos);
    }
    // No system approval here: the service is started from a terminal.
    for (const char* mac : {"approv", "System Settings", "Login Items", "Extension"})
      EXPECT_EQ(banner.find(mac), std::string::npos) << where << ": " << mac;
    if (!c.available) {
      // A copy the service does not serve: one sentence, no command that can't help it.
      EXPECT_NE(banner.find("|" + std::string(firewall::OTHER_COPY) + "|"), std::string::npos) << banner;
      EXPECT_EQ(banner.find("systemctl"), std::string::npos) << banner;
    }
    // Cases with done at -1 (the unavailable copy and Error) skip the command and step checks.
    if (c.done < 0) continue;
    EXPECT_NE(banner.find("sudo systemctl enable --now purlow-filter"), std::string::npos) << where;
    EXPECT_NE(banner.find("Logging out or restarting doesn't affect blocking."), std::string::npos) << where;
    // Ticked steps lose their number; the others keep it.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(banner.find(fmt::format("|{}|", i + 1)) != std::string::npos, i >= c.done) << where << " step " << i;
  }
}

TEST_F(Frame, AnErrorWithAnEmptyDetailStillShowsTheTitle) {
  state(FilterState::Error, "");
  auto w = page();
  // An empty detail still leaves its empty run: the "||" between the title and the button label.
  EXPECT_EQ(text(*w, "fw-banner"), "Blocking couldn't turn on||Try again|");
}

TEST_F(Frame, TheSwitchAsksToTurnBlockingOffWhenOnAndOnFromEveryOtherState) {
  struct Case {
    bool available;
    FilterState state;
    // The values the switch passes to enables, in order: true asks for on, false asks for off, and
    // empty means the click did nothing.
    std::vector<bool> calls;
  };
  const Case cases[] = {
      {true, FilterState::Off, {true}},   {true, FilterState::Approve, {true}}, {true, FilterState::Allow, {true}},
      {true, FilterState::Error, {true}}, {true, FilterState::On, {false}},     {true, FilterState::Installing, {}},
      {true, FilterState::Absent, {true}}, {true, FilterState::Stopped, {true}},
      {false, FilterState::Off, {}},
  };
  for (const auto& c : cases) {
    // Cleared per case so each case sees only its own click.
    enables.clear();
    state(c.state);
    auto w = page({1000, 680}, c.available);
    w->click("fw-switch");
    EXPECT_EQ(enables, c.calls) << static_cast<int>(c.state) << " available " << c.available;
    // A switch that ignores the click is drawn at half opacity. Here that is Installing and the
    // unavailable copy.
    bool inert = c.calls.empty();
    EXPECT_EQ(w->window().find("fw-switch")->style.opacity, inert ? 0.5f : 1.0f);
  }
}

TEST_F(Frame, CopyCommandPutsTheServiceCommandOnTheClipboardAndSaysSo) {
  state(FilterState::Approve, "Start the filter service: sudo systemctl enable --now purlow-filter");
  auto w = page();
  EXPECT_EQ(text(*w, "fw-settings"), "Copy command|");
  w->click("fw-settings");
  // The label reads "Copied" only after the next frame.
  w->frame();
  EXPECT_EQ(t.app.clipboard().read_text(), "sudo systemctl enable --now purlow-filter");
  EXPECT_EQ(text(*w, "fw-settings"), "Copied|");
  // Copying the command asks the filter for nothing.
  EXPECT_TRUE(enables.empty());
}

TEST_F(Frame, AnErrorSaysWhichWayTheSwitchFailedAndTryAgainAsksTheSame) {
  for (bool on : {true, false}) {
    enables.clear();
    state(FilterState::On);
    auto w = page();
    // For the off direction the switch is really clicked while On, and its request is then
    // cleared. For the on direction the filter is marked as asked directly.
    if (!on) {
      w->click("fw-switch");  // asks to turn blocking off
      enables.clear();
    } else {
      t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) { f.asked = true; });
    }
    state(FilterState::Error, "The filter service is not running.");
    w->frame();
    EXPECT_EQ(text(*w, "fw-banner"),
              std::string(on ? "Blocking couldn't turn on" : "Blocking couldn't turn off") +
                  "|The filter service is not running.|Try again|");
    // Try again must repeat the direction that failed: true after the on case, false after the off
    // case.
    w->click("fw-retry");
    EXPECT_EQ(enables, std::vector<bool>{on});
  }
}

TEST_F(Frame, TheTabsCountRulesAndListsAndATabClickResetsShowAll) {
  add_rule(Rule::block("A", std::nullopt, When{}));
  add_rule(Rule::block("B", std::string("b.example"), When{}));
  t.app.update_global<Firewall>([](Firewall& f, fw::App&) {
    // A single blocklist entry makes the Blocklists tab count 1. Both rules, app-wide and
    // per-domain, count toward Rules.
    f.lists.push_back({"https://x.example/l.txt", 0, 0, true});
  });
  auto w = page();
  EXPECT_EQ(text(*w, {"fw-tab", 0}), "Apps|");
  EXPECT_EQ(text(*w, {"fw-tab", 1}), "Rules · 2|");
  EXPECT_EQ(text(*w, {"fw-tab", 2}), "Blocklists · 1|");
  EXPECT_TRUE(shown(*w, "fw-search"));

  // show_all is set first so the test can see the tab click reset it.
  view->show_all = true;
  w->click({"fw-tab", 1});
  EXPECT_EQ(view->tab, firewall::Tab::Rules);
  EXPECT_FALSE(view->show_all);
  // The new tab's content is checked only after a frame has laid it out.
  w->frame();
  EXPECT_TRUE(shown(*w, "fw-rules"));
  EXPECT_FALSE(shown(*w, "fw-search"));  // the search and range only on Apps
  w->click({"fw-tab", 2});
  w->frame();
  EXPECT_TRUE(shown(*w, "fw-lists"));
}

// The points of the desktop test (tests/desktop/firewall_tabs_test.sh) that
// scrolls the page by wheel notches (40 px each) until the tab row sits at
// the window's top edge, then clicks "Rules" there: with forty apps of usage
// and the filter off. It reads each tab's look a little inside its left edge,
// and after the click 80 px lower, where the shorter Rules tab leaves the row.
TEST_F(Frame, TheTabRowScrolledToTheTopEdgeTakesTheClick) {
  // Two notches of 40 px scroll 80 px. That is the offset the checks after the click add back.
  constexpr int NOTCHES = 2;
  // All three points have y 12, inside a tab row whose top must land between 0 and 12 after the
  // scroll. The two edge points sit a little inside each tab's left edge.
  constexpr fw::Point RULES{300, 12}, APPS_EDGE{216, 12}, RULES_EDGE{269, 12};
  // Forty apps with falling amounts make the page taller than the window, so it can scroll.
  for (int i = 0; i < 40; ++i) traffic(fmt::format("App {:02}", i), 1000 * (40 - i), 10);
  state(FilterState::Off);
  auto* w = page({1000, 680});
  // Each call scrolls 40 px at a point in the page body.
  for (int notch = 0; notch < NOTCHES; ++notch) w->window().scroll({600, 400}, {0, 40});
  w->frame();
  fw::Bounds rules = w->bounds({"fw-tab", 1});
  EXPECT_GE(rules.top(), 0);
  EXPECT_LE(rules.top(), 12);
  EXPECT_TRUE(rules.contains(RULES)) << rules.left() << " " << rules.top();
  EXPECT_TRUE(rules.contains(RULES_EDGE));
  EXPECT_TRUE(w->bounds({"fw-tab", 0}).contains(APPS_EDGE));
  // A raw move, press and release at the point, rather than click by id, so the hit test runs at
  // the scrolled position.
  w->window().mouse_move(RULES);
  w->window().mouse_down(RULES);
  w->window().mouse_up(RULES);
  EXPECT_EQ(view->tab, firewall::Tab::Rules);
  // No rules: the page is shorter than the window and its tab row back at its place.
  w->frame();
  // With no rules the Rules page fits the window, so the scroll drops back. The row then sits 80
  // px lower: same x, y plus 80.
  EXPECT_TRUE(w->bounds({"fw-tab", 0}).contains({APPS_EDGE.x, APPS_EDGE.y + 80}));
  EXPECT_TRUE(w->bounds({"fw-tab", 1}).contains({RULES_EDGE.x, RULES_EDGE.y + 80}));
}

TEST_F(Frame, EscapeInTheSearchFieldEmptiesIt) {
  traffic("Alpha", 10, 1);
  traffic("Beta", 5, 1);
  auto w = page();
  w->click("fw-search");
  w->frame();
  w->window().text_input("alp");
  w->frame();
  EXPECT_EQ(view->apps_search->model.content(), "alp");
  // Only "Alpha" contains "alp", so the second row is hidden while the search holds it.
  EXPECT_TRUE(shown(*w, {"fw-app", 0}));
  EXPECT_FALSE(shown(*w, {"fw-app", 1}));
  // key_down returning true means escape was handled by the field.
  EXPECT_TRUE(w->window().key_down("escape"));
  w->frame();
  EXPECT_EQ(view->apps_search->model.content(), "");
  // With the field empty, Beta's row shows again.
  EXPECT_TRUE(shown(*w, {"fw-app", 1}));
}

}  // namespace
