// The Firewall page's Apps tab on the laid-out tree and on state: the long
// lists' limits, the host rows, the switches through the rule operations, the
// side column (inspector, waiting rows, summary) and the two layouts.
#include "firewall_fixture.h"
#include "pages/rooms/rooms.h"

using namespace firewall_test;

namespace {

using AppsTab = FirewallPage;

// `n` apps "App 00".. with decreasing traffic today.
void many_apps(AppsTab& f, size_t n) {
  for (size_t i = 0; i < n; ++i) f.traffic(fmt::format("App {:02}", i), 1000 * (n - i), 10);
}

size_t rows(AppsTab& f, TestWindow& w) {
  size_t n = 0;
  while (f.shown(w, {"fw-app", static_cast<int64_t>(n)})) ++n;
  return n;
}

TEST_F(AppsTab, FortyRowsThenShowAllUntilTheTabChanges) {
  many_apps(*this, 41);
  auto* w = page({1000, 2400});
  EXPECT_EQ(rows(*this, *w), 40u);
  EXPECT_EQ(text(*w, "fw-all"), "Show all 41 apps|");
  EXPECT_NE(text(*w, "fw-tree").find("41 apps in the last 30 days|"), std::string::npos);
  w->click("fw-all");
  w->frame();
  EXPECT_EQ(rows(*this, *w), 41u);
  EXPECT_FALSE(shown(*w, "fw-all"));
  w->click({"fw-tab", 1});
  w->click({"fw-tab", 0});
  w->frame();
  EXPECT_EQ(rows(*this, *w), 40u);
}

TEST_F(AppsTab, ALongTreeBuildsTheRowsInSightAndKeepsItsHeight) {
  many_apps(*this, 40);
  std::vector<std::pair<std::string, uint64_t>> hosts;
  for (size_t j = 0; j < 9; ++j) hosts.emplace_back(fmt::format("h{}.example", j), 100 - j);
  traffic("App 05", 0, 0, hosts);
  auto* w = page({1000, 680});
  view->tree_expanded.insert("App 05");
  w->window().refresh();
  w->frame();
  // Padding, header, 40 app rows, 8 host rows and the footer, padding, border.
  float full = 8 + 24 + 40 * 34 + 8 * 28 + 24 + 8 + 2;
  EXPECT_NEAR(w->bounds("fw-tree").size.height, full, 0.5f);
  EXPECT_TRUE(shown(*w, {"fw-app", 0}));
  EXPECT_FALSE(shown(*w, {"fw-app", 39}));
  float first = w->bounds({"fw-app", 0}).top();
  w->window().scroll({600, 400}, {0, 100000});
  w->frame();
  EXPECT_NEAR(w->bounds("fw-tree").size.height, full, 0.5f);
  EXPECT_FALSE(shown(*w, {"fw-app", 0}));
  ASSERT_TRUE(shown(*w, {"fw-app", 39}));
  float scrolled = w->window().scroll_offset("main");
  EXPECT_NEAR(w->bounds({"fw-app", 39}).top() + scrolled - first, 39 * 34 + 8 * 28 + 24, 0.5f);
  EXPECT_EQ(text(*w, {"fw-app", 39}), "A|App 39|1.0 kB|");
  w->click({"fw-app-v", 78});  // the block side of the last app
  EXPECT_EQ(firewall().rules, std::vector<Rule>{Rule::block("App 39", std::nullopt, When{})});
}

TEST_F(AppsTab, FortyAppsNeedNoButton) {
  many_apps(*this, 40);
  auto* w = page({1000, 2400});
  EXPECT_EQ(rows(*this, *w), 40u);
  EXPECT_FALSE(shown(*w, "fw-all"));
}

TEST_F(AppsTab, AnExpandedAppShowsEightHostsAndCountsTheRest) {
  struct Case {
    size_t hosts;
    const char* footer;  // nullptr: none
  };
  for (const Case& c : {Case{9, "1 more…|"}, Case{8, nullptr}, Case{0, "No destinations recorded yet|"}}) {
    log().days.clear();
    std::vector<std::pair<std::string, uint64_t>> hosts;
    for (size_t j = 0; j < c.hosts; ++j) hosts.emplace_back(fmt::format("h{}.example", j), 100 - j);
    traffic("Alpha", 1000, 0, hosts);
    view.reset();
    auto* w = page();
    view->tree_expanded.insert("Alpha");
    w->window().refresh();
    w->frame();
    size_t switches = 0;
    while (shown(*w, {"fw-host-v", static_cast<int64_t>(2 * switches)})) ++switches;
    EXPECT_EQ(switches, std::min<size_t>(c.hosts, 8)) << c.hosts;
    EXPECT_EQ(shown(*w, {"fw-more", 0}), c.footer != nullptr) << c.hosts;
    if (c.footer) {
      EXPECT_EQ(text(*w, {"fw-more", 0}), c.footer);
    }
  }
}

TEST_F(AppsTab, TheMoreFooterOpensTheAppsPage) {
  std::vector<std::pair<std::string, uint64_t>> hosts;
  for (size_t j = 0; j < 9; ++j) hosts.emplace_back(fmt::format("h{}.example", j), 100 - j);
  traffic("Alpha", 1000, 0, hosts);
  auto* w = page();
  w->click({"fw-chev", 0});
  EXPECT_EQ(view->tree_expanded, std::set<std::string>{"Alpha"});
  EXPECT_EQ(view->inspected, std::nullopt);  // the chevron is not a row click
  w->frame();
  w->click({"fw-more", 0});
  EXPECT_EQ(view->room, window::Room::Apps);
  EXPECT_EQ(view->page_app, "Alpha");
}

TEST_F(AppsTab, GuessedHostsAndTheLocalNetworkHaveNoSwitch) {
  traffic("Alpha", 1000, 0, {{"seen.example", 30}, {"guess.example", 20}, {"Local network", 10}});
  today().guessed.insert(fw::Name("Alpha"), fw::Name("guess.example"));
  auto* w = page();
  view->tree_expanded.insert("Alpha");
  w->window().refresh();
  w->frame();
  EXPECT_TRUE(shown(*w, {"fw-host-v", 0}));
  EXPECT_FALSE(shown(*w, {"fw-host-v", 2}));
  EXPECT_FALSE(shown(*w, {"fw-host-v", 4}));
}

TEST_F(AppsTab, AHostSwitchBlocksThenLiftsTheBlockThroughTheRules) {
  traffic("Alpha", 1000, 0, {{"a.example", 30}});
  auto* w = page();
  w->click({"fw-chev", 0});
  w->frame();
  w->click({"fw-host-v", 0});  // the block side of host 0
  EXPECT_EQ(firewall().rules, std::vector<Rule>{Rule::block("Alpha", std::string("a.example"), When{})});
  ASSERT_FALSE(tables.empty());
  EXPECT_NE(tables.back().find("a.example"), std::string::npos);
  EXPECT_EQ(view->inspected, std::nullopt);  // a switch is not a row click
  w->frame();
  EXPECT_EQ(w->window().find({"fw-host-v", 0})->style.background, firewall::red());
  w->click({"fw-host-v", 0});
  EXPECT_TRUE(firewall().rules.empty());
  EXPECT_EQ(tables.back().find("a.example"), std::string::npos);
  // The rule is saved.
  EXPECT_TRUE(store::read<Firewall>(store::file("firewall.json"))->rules.empty());
}

TEST_F(AppsTab, TheAppSwitchAllowSideIsNeutralWithoutARule) {
  traffic("Alpha", 1000, 0);
  auto* w = page();
  theme::Theme light = theme::Theme::from(theme::LIGHT);
  EXPECT_EQ(w->window().find({"fw-app-v", 1})->style.background, light.card);
  t.app.update_global<Firewall>([](Firewall& f, fw::App&) { f.ask_known.emplace(); });
  w->click({"fw-app-v", 1});  // asking is on: an app-wide allow rule
  EXPECT_EQ(firewall().rules, (std::vector<Rule>{{"Alpha", std::nullopt, true, When{}, std::nullopt}}));
  w->frame();
  EXPECT_EQ(w->window().find({"fw-app-v", 1})->style.background, firewall::green());
}

TEST_F(AppsTab, AppsOfRulesAndBlockedCountsJoinTheTreeAtZero) {
  traffic("Busy", 5000, 0);
  add_rule(Rule::block("Ruled", std::nullopt, When{}));
  today().blocked["Stopped"] = 3;
  auto* w = page();
  EXPECT_EQ(rows(*this, *w), 3u);
  EXPECT_NE(text(*w, {"fw-app", 0}).find("Busy|"), std::string::npos);
  EXPECT_NE(text(*w, {"fw-app", 1}).find("Ruled|"), std::string::npos);
  EXPECT_NE(text(*w, {"fw-app", 2}).find("Stopped|3 blocked|0 B|"), std::string::npos);
}

TEST_F(AppsTab, EmptyAndUnmatchedLists) {
  auto* w = page();
  EXPECT_NE(text(*w, "fw-tree").find("No app has used the network yet|"), std::string::npos);
  EXPECT_FALSE(shown(*w, "fw-summary") && text(*w, "fw-summary").find("Top apps") != std::string::npos);
  traffic("Alpha", 10, 0, {{"a.example", 10}});
  view->apps_search->model.set_text("zzz");
  w->window().refresh();
  w->frame();
  std::string tree = text(*w, "fw-tree");
  EXPECT_NE(tree.find("0 apps in the last 30 days|"), std::string::npos) << tree;
  EXPECT_NE(tree.find("No app matches|"), std::string::npos);
  EXPECT_NE(text(*w, "fw-summary").find("1 apps, 1 domains|"), std::string::npos);
}

TEST_F(AppsTab, ARowClickInspectsTheAppAndASecondClickBringsBackTheSummary) {
  traffic("Alpha", 1000, 0);
  auto* w = page();
  EXPECT_TRUE(shown(*w, "fw-summary"));
  w->click({"fw-app", 0});
  EXPECT_EQ(view->inspected, "Alpha");
  w->frame();
  EXPECT_TRUE(shown(*w, "inspector"));
  EXPECT_FALSE(shown(*w, "fw-summary"));
  w->click({"fw-app", 0});
  w->frame();
  EXPECT_EQ(view->inspected, std::nullopt);
  EXPECT_TRUE(shown(*w, "fw-summary"));
}

TEST_F(AppsTab, SideBySideFrom984PixelsAndStackedBelow) {
  traffic("Alpha", 1000, 0);
  for (float width : {984.0f, 983.0f}) {
    auto* w = page({width, 680});
    fw::Bounds tree = w->bounds("fw-tree"), side = w->bounds("fw-side");
    if (width == 984) {
      EXPECT_EQ(side.size.width, 300);
      EXPECT_EQ(side.top(), tree.top());
      EXPECT_GE(side.left(), tree.right() + 12);
    } else {
      EXPECT_EQ(side.size.width, tree.size.width);
      EXPECT_GE(side.top(), tree.bottom() + 12);
    }
  }
}

// Wherever the tree was scrolled, a clicked app's inspector comes into view:
// beside the tree it follows the page down and the tree stays put; under the
// tree the page scrolls to it.
TEST_F(AppsTab, AClickedAppsInspectorComesIntoView) {
  many_apps(*this, 40);
  for (float width : {1000.0f, 800.0f}) {
    for (float scrolled : {0.0f, 700.0f, 100000.0f}) {
      auto* w = page({width, 680});
      w->window().scroll({width - 100, 400}, {0, scrolled});
      draw_until_still(*w);
      int64_t row = first_row_in_view(*w);
      float before = w->bounds({"fw-app", row}).top();
      w->click({"fw-app", row});
      draw_until_still(*w);
      EXPECT_EQ(view->inspected, fmt::format("App {:02}", row));
      EXPECT_TRUE(in_view(*w, "inspector")) << width << " " << scrolled;
      if (width == 1000) {
        EXPECT_EQ(w->bounds({"fw-app", row}).top(), before) << scrolled;
      }
    }
  }
}

TEST_F(AppsTab, TheSummaryCountsTheRangeAndItsTopAppsAndDomains) {
  traffic("Alpha", 3000, 1000, {{"a.example", 2000}, {"b.example", 500}});
  traffic("Beta", 1000, 0, {{"a.example", 100}, {"c.example", 900}});
  today().blocked["Beta"] = 2;
  add_rule(Rule::block("Beta", std::nullopt, When{}));
  t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) { f.asks.push_back({0, "Gamma", "g.example"}); });
  auto* w = page();
  std::string s = text(*w, "fw-summary");
  EXPECT_NE(s.find("Summary|2 apps, 3 domains|1 kB|4 kB|"), std::string::npos) << s;
  EXPECT_NE(s.find("2 blocked|1 waiting for an answer|1 rule|"), std::string::npos) << s;
  EXPECT_NE(s.find("Top apps|A|Alpha|3 kB down, 1 kB up|B|Beta|"), std::string::npos) << s;
  EXPECT_NE(s.find("Top domains|a.example|2.1 kB down, 0 B up|c.example|900 B down, 0 B up|b.example|"),
            std::string::npos)
      << s;
}

struct Answer {
  const char* button;
  bool current_network;
  Rule rule;
};

TEST_F(AppsTab, AnsweredQuestionsBecomeRulesAndLeaveTheWaitingCard) {
  const Answer answers[] = {
      {"ask-allow", false, {"Gamma", std::nullopt, true, When{}, std::nullopt}},
      {"ask-deny", false, Rule::block("Gamma", std::nullopt, When{})},
      {"ask-here", true, Rule::block("Gamma", std::nullopt, When{When::Network{"net0"}})},
  };
  for (const Answer& a : answers) {
    t.app.set_global(Firewall{});
    networks(1, a.current_network);
    t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) {
      f.asks = {{0, "Delta", "d.example"}, {0, "Gamma", "g.example"}};
    });
    auto* w = page();
    EXPECT_EQ(text(*w, "fw-waiting"), "Waiting for you|D|Delta|wants|d.example|" +
                                          std::string(a.current_network ? "Block here|" : "") +
                                          "Block|Allow|G|Gamma|wants|g.example|" +
                                          std::string(a.current_network ? "Block here|" : "") + "Block|Allow|");
    w->click({a.button, 1});
    EXPECT_EQ(firewall().rules, std::vector<Rule>{a.rule}) << a.button;
    ASSERT_EQ(t.app.global<filter::Filter>().asks.size(), 1u);
    EXPECT_EQ(t.app.global<filter::Filter>().asks[0].app, "Delta");
    EXPECT_FALSE(tables.empty());
    w->frame();
    EXPECT_EQ(text(*w, "fw-waiting").find("Gamma"), std::string::npos) << a.button;
  }
}

// A question's three answers stand beside its app where the card has room,
// and go onto a line of their own, still inside the card, where it has not.
TEST_F(AppsTab, AQuestionsAnswersShareItsLineWhereThereIsRoom) {
  networks(1, true);
  t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) { f.asks = {{0, "Gamma", "g.example"}}; });
  for (float width : {760.f, 1000.f, 1400.f}) {
    auto* w = page({width, 1200});
    fw::Bounds card = w->bounds("fw-waiting"), here = w->bounds({"ask-here", 0}), allow = w->bounds({"ask-allow", 0});
    const fw::Node& row = w->window().find("fw-waiting")->children[1].node();  // under the title
    fw::Bounds icon = row.children[0].node().bounds;
    bool roomy = card.size.width > 400;
    EXPECT_EQ(here.top() < icon.bottom(), roomy) << width;  // beside the app, or below it
    EXPECT_NEAR(here.top(), allow.top(), 0.5f) << width;
    EXPECT_LE(allow.right(), card.right() - 12) << width;
  }
}

// A row that goes takes the answer buttons below it up under the pointer:
// for a moment they take no click, so a double click or a second click meant
// for the answered row answers nothing else. A question that comes while the
// pointer is elsewhere is answered at once.
TEST_F(AppsTab, AnsweringLeavesTheNextAnswerUnderThePointerIdleForAMoment) {
  for (const char* button : {"ask-deny", "ask-allow", "ask-here"}) {
    t.app.set_global(Firewall{});
    networks(1, true);
    t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) {
      f.asks = {{0, "Delta", "d.example"}, {0, "Gamma", "g.example"}};
    });
    auto* w = page();
    w->click({button, 0});
    ASSERT_EQ(firewall().rules.size(), 1u) << button;
    w->frame();
    w->click({button, 0}, 2);
    w->click({button, 0});
    t.loop.advance_seconds(0.9);
    w->click({button, 0});
    EXPECT_EQ(firewall().rules.size(), 1u) << button;
    ASSERT_EQ(t.app.global<filter::Filter>().asks.size(), 1u);
    t.loop.advance_seconds(0.1);
    w->click({button, 0});
    EXPECT_EQ(firewall().rules.size(), 2u) << button;
    EXPECT_EQ(firewall().rules.back().app, "Gamma") << button;
  }
  // The pointer elsewhere: nothing waits.
  t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) { f.asks = {{0, "Eta", "e.example"}}; });
  auto* w = win.get();
  w->window().mouse_move({5, 5});
  w->frame();
  w->click({"ask-deny", 0});
  EXPECT_EQ(firewall().rules.back(), Rule::block("Eta", std::nullopt, When{}));
}

// While the pointer is over the tree its rows keep their places (new apps
// come last); once it leaves, the tree is in byte order again.
TEST_F(AppsTab, TheTreeHoldsItsOrderWhileThePointerIsOverIt) {
  traffic("Alpha", 3000, 0);
  traffic("Beta", 2000, 0);
  traffic("Gamma", 1000, 0);
  auto* w = page();
  auto order = [&] {
    std::string out;
    for (int64_t i = 0; shown(*w, {"fw-app", i}); ++i) out += text(*w, {"fw-app", i}).substr(2, 3) + " ";
    return out;
  };
  ASSERT_EQ(order(), "Alp Bet Gam ");
  w->hover({"fw-app", 1});
  traffic("Gamma", 9000, 0);
  traffic("Delta", 20000, 0);
  today().apps.erase("Beta");
  w->window().refresh();
  w->frame();
  EXPECT_EQ(order(), "Alp Gam Del ");
  w->window().mouse_move({5, 5});
  w->window().refresh();
  w->frame();
  EXPECT_EQ(order(), "Del Gam Alp ");
}

// A banner that comes or goes while the pointer is on the tree leaves the
// rows where they are: a click at the same spot lands on the row the pointer
// was over. Once the pointer leaves (here for the page's head), the page
// takes the banner's change.
TEST_F(AppsTab, ABannerComingOrGoingMovesNoRowUnderThePointer) {
  const std::string theirs = R"({"in_force":{"rules":{"apps":{"Mail":{"any":false}}},"blocked":0,)"
                             R"("uid":1501,"user":"bob","at":1773187200,"yours":false}})";
  struct Row {
    const char* what;
    bool before;  // the banner is shown at first
  };
  // This user's own rules, without bob's, which the page shows beside them.
  auto own = [&] {
    std::vector<Rule> out;
    for (const Rule& r : firewall().rules)
      if (!r.elsewhere) out.push_back(r);
    return out;
  };
  for (const auto& [what, before] : {Row{"goes", true}, Row{"comes", false}}) {
    t.app.set_global(Firewall{});
    t.app.set_global(filter::Filter{});
    state(filter::FilterState::On);
    log().days.clear();
    traffic("Alpha", 3000, 0);
    traffic("Beta", 2000, 0);
    traffic("Gamma", 1000, 0);
    if (before) filter::handle(theirs, t.app);
    auto* w = page();
    ASSERT_EQ(shown(*w, "fw-banner"), before) << what;
    float banner = before ? w->bounds("fw-banner").size.height : 0;
    float tree = w->bounds("fw-tree").top();
    const fw::ElementId x{"fw-app-v", 2};  // Beta's block side
    fw::Bounds at = w->bounds(x);
    fw::Point spot{at.left() + at.size.width / 2, at.top() + at.size.height / 2};
    if (before) {
      w->click(x);  // puts this window's change in force on top of bob's: the banner goes
      ASSERT_EQ(own(), std::vector<Rule>{Rule::block("Beta", std::nullopt, When{})}) << what;
    } else {
      w->window().mouse_move(spot);
      filter::handle(theirs, t.app);
    }
    ASSERT_NE(t.app.global<filter::Filter>().overruled(), before) << what;
    draw_until_still(*w);
    EXPECT_FALSE(shown(*w, "fw-banner")) << what;
    EXPECT_EQ(w->bounds(x), at) << what;
    EXPECT_TRUE(w->window().is_hovered({"fw-app", 1})) << what;
    if (before) {
      // The second click of the report: Beta's block lifted, nothing else changed.
      w->window().mouse_down(spot);
      w->window().mouse_up(spot);
      EXPECT_TRUE(own().empty()) << what;
      draw_until_still(*w);
      EXPECT_EQ(w->bounds(x), at) << what;
    }
    fw::Bounds head = w->bounds("fw-switch");
    w->window().mouse_move({head.left() + 4, head.top() + 4});
    draw_until_still(*w);
    EXPECT_EQ(shown(*w, "fw-banner"), !before) << what;
    if (!before) banner = w->bounds("fw-banner").size.height;
    ASSERT_GT(banner, 40) << what;
    EXPECT_NEAR(w->bounds("fw-tree").top() - tree, before ? -(banner + 12) : banner + 12, 0.5f) << what;
  }
}

// The switches' verdicts agree with the record's own tests for every app and
// host, whatever mix of rules, conditions and expiries they have.
TEST(Verdicts, AgreeWithTheFirewallsOwnTests) {
  Firewall fw;
  const std::vector<std::string> apps = {"A", "B", "C", "D"};
  const std::vector<std::optional<std::string>> hosts = {std::nullopt, "x.example", "y.example"};
  int i = 0;
  for (const auto& app : apps)
    for (const auto& host : hosts) {
      ++i;
      if (i % 4 == 0) continue;  // no rule
      Rule r{app, host, i % 3 == 0, When{}, std::nullopt};
      if (i % 5 == 0) r.when.v = When::Metered{};
      if (i % 7 == 0) r.until = 100;  // expired at 200
      fw.rules.push_back(r);
      if (i % 2 == 0) fw.rules.push_back(Rule{app, host, !r.allow, When{}, std::nullopt});
    }
  Now now;
  now.unix = 200;
  firewall::Verdicts verdicts(fw, now);
  std::set<firewall::Verdict> seen;
  for (const auto& app : apps)
    for (const auto& host : hosts) {
      auto want = fw.holds_block(app, host, now) ? firewall::Verdict::Blocked
                  : fw.allowed(app, host)         ? firewall::Verdict::Allowed
                                                  : firewall::Verdict::None;
      EXPECT_EQ(verdicts.of(app, host), want) << app << " " << host.value_or("(app)");
      seen.insert(want);
    }
  EXPECT_EQ(seen.size(), 3u);  // the table holds every standing
}

// Whether every box under `n` lies within `outer`.
bool boxes_within(const fw::Node& n, fw::Bounds outer) {
  const fw::Bounds& b = n.bounds;
  if (b.left() < outer.left() - 0.5f || b.right() > outer.right() + 0.5f) return false;
  return std::all_of(n.children.begin(), n.children.end(),
                     [&](const fw::Element& c) { return boxes_within(c.node(), outer); });
}

// A waiting app with blocked connections keeps its name in sight, its row
// stays inside the card, and its pills say the longest of their forms that
// fits, whole, at every window width from the smallest up.
TEST_F(AppsTab, AWaitingRowKeepsItsNameAndItsCardAtEveryWidth) {
  struct Case {
    const char* app;
    bool whole;  // the name is short enough to be shown whole
  };
  for (const Case& c : {Case{"Firefox", true}, Case{"A rather long application name", false}}) {
    log().days.clear();
    traffic(c.app, 5000, 100);
    today().blocked[c.app] = 2;
    t.app.update_global<filter::Filter>([&](filter::Filter& f, fw::App&) { f.asks = {{0, c.app, "f.example"}}; });
    for (float width = 760; width <= 1600; width += 20) {
      auto* w = page({width, 680});
      const fw::Node* row = w->window().find({"fw-app", 0});
      ASSERT_TRUE(row);
      fw::Bounds card = w->bounds("fw-tree");
      fw::Bounds inner{{card.left() + 1, card.top()}, {card.size.width - 2, card.size.height}};
      EXPECT_TRUE(boxes_within(*row, inner)) << c.app << " at " << width;
      const std::vector<std::string> forms[] = {{firewall::WAITING, "Waiting", "?"}, {"2 blocked", "2"}};
      for (size_t k = 0; k < 2; ++k) {
        std::string said;
        each_line(&row->children[3 + k].node(), [&](const std::string& line, Seen seen) {
          said += line;
          EXPECT_EQ(seen, Seen::Whole) << line << " at " << width;
        });
        EXPECT_NE(std::find(forms[k].begin(), forms[k].end(), said), forms[k].end()) << said << " at " << width;
        if (width >= 1280) {
          EXPECT_EQ(said, forms[k].front()) << width;
        }
      }
      const fw::Node& name = row->children[2].node();
      std::string shown;
      each_line(&name, [&](const std::string& line, Seen) { shown += line; });
      if (c.whole) {
        EXPECT_EQ(shown, c.app) << width;
      } else {
        EXPECT_GE(name.bounds.size.width, 80) << width;
        EXPECT_GE(shown.size(), 10u) << shown << " at " << width;
      }
    }
  }
}

// A row's letter badge takes the colour of the row's place, as its bar does:
// a re-sorted tree recolours the apps.
TEST_F(AppsTab, ABadgeTakesTheColourOfItsRowsPlace) {
  traffic("Firefox", 2000, 0);
  traffic("Mail", 1000, 0);
  auto* w = page();
  auto hue = [&](int64_t row) {
    return w->window().find({"fw-app", row})->children[1].node().children[0].node().text.color.h;
  };
  auto place = [](size_t i) { return fw::Hsla::rgb(rooms::APP_COLORS[i]).h; };
  ASSERT_EQ(text(*w, {"fw-app", 0}).substr(0, 10), "F|Firefox|");
  EXPECT_NEAR(hue(0), place(0), 0.01f);
  EXPECT_NEAR(hue(1), place(1), 0.01f);
  traffic("Mail", 5000, 0);
  w->window().refresh();
  w->frame();
  ASSERT_EQ(text(*w, {"fw-app", 0}).substr(0, 7), "M|Mail|");
  EXPECT_NEAR(hue(0), place(0), 0.01f);
  EXPECT_NEAR(hue(1), place(1), 0.01f);
}

// The first line of text under `n` and its colour.
const fw::Node* first_text(const fw::Node& n) {
  if (n.kind == fw::Kind::Text) return &n;
  for (auto& c : n.children)
    if (const fw::Node* f = first_text(c.node())) return f;
  return nullptr;
}

// The drawn colours read in either palette: every letter badge of the tree
// and of the waiting rows (all eight list colours, and the ninth row's) on
// its tint, and the answers' white labels on their fills, by 4.5:1; the
// badges keep their row colour's hue.
TEST_F(AppsTab, BadgesAndAnswersReadInBothPalettes) {
  for (size_t i = 0; i < 9; ++i) traffic(fmt::format("app{}", i), 9000 - 1000 * i, 0);
  t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) {
    for (size_t i = 0; i < 9; ++i) f.asks.push_back({0, fmt::format("app{}", i), "h.example"});
  });
  auto* w = page({1280, 2400});
  for (auto a : {fw::Appearance::Light, fw::Appearance::Dark}) {
    w->window().set_appearance(a);
    w->frame();
    theme::Theme th = theme::Theme::of(w->window());
    const char* palette = a == fw::Appearance::Dark ? "dark" : "light";
    auto reads = [&](const fw::Node& box, const std::string& what) {
      const fw::Node* letter = first_text(box);
      ASSERT_TRUE(letter && box.style.background) << what;
      fw::Hsla under = theme::over(*box.style.background, th.card);
      EXPECT_GE(theme::contrast(letter->text.color, under), 4.5f) << what << " " << palette;
    };
    const fw::Node& waiting = *w->window().find("fw-waiting");
    for (size_t i = 0; i < 9; ++i) {
      auto row = static_cast<int64_t>(i);
      fw::Hsla colour = rooms::colour(i, th);
      const fw::Node& badge = w->window().find({"fw-app", row})->children[1].node();
      reads(badge, fmt::format("tree badge {}", i));
      EXPECT_NEAR(first_text(badge)->text.color.h, colour.h, 0.01f) << i << " " << palette;
      reads(waiting.children[1 + i].node().children[0].node(), fmt::format("waiting badge {}", i));
      for (const char* answer : {"ask-deny", "ask-allow"})
        reads(*w->window().find({answer, row}), fmt::format("{} {}", answer, i));
    }
  }
}

TEST_F(AppsTab, NoWaitingCardWithoutQuestions) {
  auto* w = page();
  EXPECT_FALSE(shown(*w, "fw-waiting"));
  EXPECT_TRUE(shown(*w, "fw-summary"));
}

}  // namespace
