// The app inspector on the laid-out tree and on state: its traffic line, the
// standing chip and its verdict dot, the conditional blocks, the pause and
// the app's other rules.
#include "firewall_fixture.h"
#include "platform/clock.h"

using namespace firewall_test;

namespace {

// Fixture whose inspect() opens the page with the inspector on "Alpha". Its helpers read the
// condition rows and the status chip's dot.
struct Inspector : FirewallPage {
  // The Firewall page inspecting "Alpha".
  TestWindow* inspect(fw::Size size = {1000, 1400}) {
    auto* w = page(size);
    view->inspected = "Alpha";
    // The view is changed directly, so the window is refreshed and a frame drawn before the
    // inspector is read.
    w->window().refresh();
    w->frame();
    return w;
  }
  std::vector<std::string> conditions(TestWindow& w) {
    std::vector<std::string> out;
    // Reads rows from index 0 until the first one not shown, so the result stops at the first gap.
    for (int64_t i = 0; shown(w, {"block-when", i}); ++i) out.push_back(text(w, {"block-when", i}));
    return out;
  }
  // The colour of the status chip's dot.
  fw::Hsla dot(TestWindow& w) { return w.window().find("insp-status")->children[0].node().style.background.value(); }
};

TEST_F(Inspector, TrafficOfTheRangeWithItsCaption) {
  traffic("Alpha", 1500, 200);
  // A day three days back adds 1000 down within the 30-day range: 1500 plus 1000 gives 2500 B,
  // shown as "2.5 kB". Up stays 200 B.
  log().days[store::date(3)].apps["Alpha"] = {1000, 0};
  auto* w = inspect();
  EXPECT_NE(text(*w, "inspector").find("Alpha|2.5 kB down, 200 B up in the last 30 days|"), std::string::npos)
      << text(*w, "inspector");
  // An app with no traffic still gets its line, with zeros, and the Today range changes the
  // caption.
  view->range = window::Range::Today;
  view->inspected = "Nobody";
  w->window().refresh();
  w->frame();
  EXPECT_NE(text(*w, "inspector").find("Nobody|0 B down, 0 B up today|"), std::string::npos);
}

struct Standing {
  std::vector<Rule> rules;
  filter::FilterState state;
  std::string text;
  // The dot is only ever red or green; amber appears only in the chip's tint.
  bool red;             // the dot
  fw::Hsla tint;        // the chip's colour
};

TEST_F(Inspector, TheStatusChipNamesTheStandingAndWhetherBlockingIsOn) {
  Rule pause = Rule::block("Alpha", std::nullopt, When{});
  // An until of 1 lies far in the past, so this pause no longer counts.
  pause.until = 1;  // long expired
  Rule paused = Rule::block("Alpha", std::nullopt, When{});
  // An until far in the future makes this a running pause.
  paused.until = 2000000000;
  // The end time formatted as the chip is expected to print it.
  std::string until = store::when(2000000000);
  fw::Hsla red = firewall::red(), green = firewall::green(), amber = firewall::amber();
  // An allow rule, a metered-only block, an expired pause and a per-domain block each leave the
  // plain "Allowed" standing. Off adds a suffix to the block text.
  const Standing cases[] = {
      {{}, filter::FilterState::On, "Allowed|", false, green},
      {{{"Alpha", std::nullopt, true, When{}, std::nullopt}}, filter::FilterState::On, "Allowed by a rule|", false,
       green},
      {{Rule::block("Alpha", std::nullopt, When{})}, filter::FilterState::On, "Blocked by a rule|", true, red},
      {{Rule::block("Alpha", std::nullopt, When{})},
       filter::FilterState::Off,
       "Blocked by a rule · applies once blocking is on|",
       true,
       red},
      {{Rule::block("Alpha", std::nullopt, When{When::Metered{}})}, filter::FilterState::On, "Allowed|", false, green},
      {{pause}, filter::FilterState::On, "Allowed|", false, green},
      {{Rule::block("Alpha", std::string("a.example"), When{})}, filter::FilterState::On, "Allowed|", false, green},
      {{paused}, filter::FilterState::On, "Paused until " + until + "|", true, amber},
      // Under a block that does not end, the pause's end is not when blocking ends.
      {{Rule::block("Alpha", std::nullopt, When{}), paused}, filter::FilterState::On, "Blocked by a rule|", true, red},
  };
  for (const Standing& c : cases) {
    // The rules are replaced whole, so no case inherits the previous case's rules.
    t.app.update_global<Firewall>([&](Firewall& f, fw::App&) { f.rules = c.rules; });
    state(c.state);
    auto* w = inspect();
    EXPECT_EQ(text(*w, "insp-status"), c.text);
    // The paused case has a red dot under an amber tint.
    EXPECT_EQ(dot(*w), c.red ? red : green) << c.text;
    fw::Hsla tint = w->window().find("insp-status")->style.background.value();
    // The chip's background is the case tint at 0.14 opacity.
    EXPECT_EQ(tint, c.tint.opacity(0.14f)) << c.text;
  }
}

TEST_F(Inspector, ConditionsFollowTheNetworkAndThePlan) {
  auto* w = inspect();
  // With no known network and no plan, three rows are shown.
  EXPECT_EQ(conditions(*w), (std::vector<std::string>{"Always|", "On metered networks|", "After 1 GB a day|"}));
  // One known network and a plan add rows for that network, for free hours and for the plan's use,
  // placed in the order shown.
  networks(1, true);
  t.app.set_global(Plan{50, true, 1, 6, 1, std::nullopt, {0, 0}});
  w->frame();
  EXPECT_EQ(conditions(*w),
            (std::vector<std::string>{"Always|", "On Net 0|", "On metered networks|", "Outside free hours|",
                                      "After 1 GB a day|", "Once the plan is 90% used|"}));
}

TEST_F(Inspector, AConditionRowAddsItsRuleAndRemovesItWhenTicked) {
  networks(1, true);
  // This block differs from the row's own rule by its until, so the row for net0 still starts
  // unticked.
  Rule expiring = Rule::block("Alpha", std::nullopt, When{When::Network{"net0"}});
  expiring.until = 2000000000;
  add_rule(expiring);
  auto* w = inspect();
  EXPECT_EQ(w->window().find({"block-when", 1})->children[0].node().style.background, std::nullopt);  // not ticked
  // Ticking the row appends the plain block after the expiring one.
  w->click({"block-when", 1});
  Rule here = Rule::block("Alpha", std::nullopt, When{When::Network{"net0"}});
  EXPECT_EQ(firewall().rules, (std::vector<Rule>{expiring, here}));
  ASSERT_FALSE(tables.empty());
  // tables records each table pushed. After the untick below it must not have shrunk.
  size_t pushed = tables.size();
  w->frame();
  EXPECT_TRUE(w->window().find({"block-when", 1})->children[0].node().style.background.has_value());
  // Unticking removes only the plain block; the expiring one stays.
  w->click({"block-when", 1});
  EXPECT_EQ(firewall().rules, std::vector<Rule>{expiring});
  EXPECT_GE(tables.size(), pushed);
}

TEST_F(Inspector, PauseForAnHourOrUntilTomorrowThenResume) {
  t.app.update_global<Firewall>([](Firewall& f, fw::App&) {
    // An allow with an end time, which Resume must remove along with the pause. The domain block
    // must stay.
    f.rules.push_back({"Alpha", std::nullopt, true, When{}, int64_t{2000000000}});  // an expiring allow goes too
    f.rules.push_back(Rule::block("Alpha", std::string("keep.example"), When{}));
  });
  auto* w = inspect();
  // The time is read before the click: the pause ends at this time plus 3600, so the clock must
  // not move in between.
  int64_t now = platform::clock().wall();
  w->click("pause-hour");
  EXPECT_EQ(firewall().rules.back().until, now + 3600);
  w->frame();
  // While paused, "Until tomorrow" is hidden and "Resume" sits in its place.
  EXPECT_FALSE(shown(*w, "pause-day"));
  EXPECT_NE(text(*w, "inspector").find("Paused until "), std::string::npos);
  w->click("resume");
  EXPECT_EQ(firewall().rules, std::vector<Rule>{Rule::block("Alpha", std::string("keep.example"), When{})});
  w->frame();
  // "Until tomorrow" took the place of "Resume": the second click of a double
  // click, or any click there for a moment, pauses nothing.
  w->click("pause-day", 2);
  // Half a second on, a single click is still ignored: only the domain block remains.
  t.loop.advance_seconds(0.5);
  w->click("pause-day");
  EXPECT_EQ(firewall().rules.size(), 1u);
  // After one second in all, the click takes.
  t.loop.advance_seconds(0.5);
  w->click("pause-day");
  // 2026-03-12 00:00 UTC.
  EXPECT_EQ(firewall().rules.back().until, *store::parse("2026-03-12") * 86400);
}

// Chosen under the tree, the inspector scrolls into view and its block and
// pause buttons may land where the app was clicked: a second click there
// blocks nothing for a moment.
TEST_F(Inspector, WhatScrollsUnderTheClickTakesNoClickForAMoment) {
  // Thirty apps make the list longer than the window, so the inspector may scroll in under the
  // clicked row.
  for (int i = 0; i < 30; ++i) traffic(fmt::format("App {:02}", i), 1000 * (30 - i), 10);
  // The controls whose click adds a block or a pause.
  const std::vector<fw::ElementId> blocking = {{"block-when", 0}, {"block-when", 1}, {"block-when", 2},
                                               "pause-hour", "pause-day"};
  auto lands_on_a_block = [&](TestWindow& w, fw::Point at) {
    return std::any_of(blocking.begin(), blocking.end(), [&](const auto& id) { return w.bounds(id).contains(at); });
  };
  // The first row in view whose click brings a block button under it.
  TestWindow* w = nullptr;
  fw::Point at;
  // Each pass opens a fresh page and clicks the next row in view. It stops once, after drawing
  // settles, a blocking control lies under the point that was clicked.
  for (int64_t row = 0; row < 30 && !(w && lands_on_a_block(*w, at)); ++row) {
    w = page({800, 680});
    if (!in_view(*w, {"fw-app", row})) continue;
    fw::Bounds clicked = w->bounds({"fw-app", row});
    at = {clicked.left() + clicked.size.width / 2, clicked.top() + clicked.size.height / 2};
    w->click({"fw-app", row});
    // Drawing until still lets the scroll finish before the bounds are read.
    draw_until_still(*w);
  }
  ASSERT_TRUE(lands_on_a_block(*w, at));
  // Two presses right after the row click are ignored, so no rule is added.
  for (int press = 0; press < 2; ++press) {
    w->window().mouse_down(at);
    w->window().mouse_up(at);
  }
  EXPECT_TRUE(firewall().rules.empty());
  // After a second has passed, one press there adds exactly one rule.
  t.loop.advance_seconds(1);
  w->window().mouse_down(at);
  w->window().mouse_up(at);
  EXPECT_EQ(firewall().rules.size(), 1u);
}

TEST_F(Inspector, OtherRulesLeaveOutTheAppWideBlocks) {
  auto* w = inspect();
  // With no rules there is no "Other rules" heading.
  EXPECT_EQ(text(*w, "inspector").find("Other rules"), std::string::npos);
  // The app-wide Alpha block and Beta's rule stay out of the list. Only Alpha's two domain rules
  // show, the metered one with its condition line.
  add_rule(Rule::block("Alpha", std::nullopt, When{}));
  add_rule({"Alpha", std::string("ok.example"), true, When{}, std::nullopt});
  add_rule(Rule::block("Alpha", std::string("ads.example"), When{When::Metered{}}));
  add_rule(Rule::block("Beta", std::string("b.example"), When{}));
  w->frame();
  std::string card = text(*w, "inspector");
  EXPECT_NE(card.find("Other rules|Allow ok.example|Block ads.example|On metered networks|"), std::string::npos)
      << card;
  // Two rows only, so no remove button exists at index 2.
  EXPECT_FALSE(shown(*w, {"insp-rule-x", 2}));
  // Removing row 1 (the ads.example block) leaves three of the four rules and pushes tables.
  w->click({"insp-rule-x", 1});
  EXPECT_EQ(firewall().rules.size(), 3u);
  EXPECT_FALSE(tables.empty());
}

TEST_F(Inspector, CloseAndWhereItGoes) {
  auto* w = inspect();
  // "insp-page" switches to the Apps room on this app's page.
  w->click("insp-page");
  EXPECT_EQ(view->room, window::Room::Apps);
  EXPECT_EQ(view->page_app, "Alpha");
  // The room is set back so the inspector is drawn again for the close button.
  view->room = window::Room::Firewall;
  w->window().refresh();
  w->frame();
  w->click("insp-close");
  EXPECT_EQ(view->inspected, std::nullopt);
}

}  // namespace

namespace {

TEST_F(Inspector, AHeldAppWaitsForTheAnswerInTheInspectorAndTheTreeAndTheQuestionsStayInSight) {
  traffic("Alpha", 1500, 200);
  traffic("Beta", 900, 100);
  state(filter::FilterState::On);
  t.app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) {
    // Two questions at the current time, one each for Alpha and Beta.
    f.asks = {{platform::clock().wall(), "Alpha", "a.example"}, {platform::clock().wall(), "Beta", "b.example"}};
  });
  auto* w = inspect();
  // The chip shows Alpha's question with its domain and both answers.
  EXPECT_EQ(text(*w, "insp-status"), "Waiting for your answer|wants a.example|Block|Allow|");
  EXPECT_EQ(w->window().find("insp-status")->style.background, firewall::amber().opacity(0.14f));
  EXPECT_TRUE(shown(*w, "fw-waiting"));  // both questions, above the inspector
  EXPECT_NE(text(*w, "fw-waiting").find("Beta"), std::string::npos);
  std::vector<std::string> rows = {text(*w, {"fw-app", 0}), text(*w, {"fw-app", 1})};
  // A row shows the waiting text exactly when it is Alpha's or Beta's row. With only these two
  // apps, both rows must show it.
  for (const std::string& row : rows)
    EXPECT_EQ(row.find("Waiting for your answer") != std::string::npos, row.find("Alpha|") != std::string::npos ||
                                                                             row.find("Beta|") != std::string::npos)
        << row;

  // Denying answers Alpha's question only: the chip turns to a block rule, and Beta's question
  // stays open.
  w->click({"insp-deny", 0});
  w->frame();
  EXPECT_EQ(t.app.global<filter::Filter>().question("Alpha"), nullptr);
  EXPECT_EQ(text(*w, "insp-status"), "Blocked by a rule|");
  EXPECT_NE(t.app.global<filter::Filter>().question("Beta"), nullptr);
}

}  // namespace
