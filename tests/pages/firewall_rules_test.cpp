// The Rules tab on the laid-out tree: groups by app in byte order, the chips,
// the remove buttons and the way to the inspector.
#include "firewall_fixture.h"

using namespace firewall_test;

namespace {

struct RulesTab : FirewallPage {
  TestWindow* rules(size_t chip = 0, fw::Size size = {1000, 1400}) {
    auto* w = page(size);
    view->tab = firewall::Tab::Rules;
    view->rules_chip = chip;
    w->window().refresh();
    w->frame();
    return w;
  }
  // 120 apps of 3 rules: far more than a screen.
  void many_rules() {
    for (int a = 0; a < 120; ++a)
      for (int r = 0; r < 3; ++r)
        add_rule(Rule::block(fmt::format("App {:03}", a), fmt::format("h{}.example", r), When{}));
  }
  std::vector<std::string> groups(TestWindow& w) {
    std::vector<std::string> out;
    for (int64_t i = 0; shown(w, {"rule-app", i}); ++i) out.push_back(text(w, {"rule-app", i}));
    return out;
  }
};

TEST_F(RulesTab, NoRulesShowTheEmptyStateOnEveryChip) {
  for (size_t chip = 0; chip < 4; ++chip) {
    auto* w = rules(chip);
    std::string card = text(*w, "fw-rules");
    EXPECT_EQ(card,
              "All|Blocking|Allowing|Temporary|Click an app to change its rules|No rules here|Block an app or a "
              "domain with its switch in Apps, or answer a notification.|");
  }
}

TEST_F(RulesTab, GroupsInByteOrderWithTheirRulesPassingTheChip) {
  Rule pause = Rule::block("zed", std::nullopt, When{});
  pause.until = 2000000000;
  add_rule(Rule::block("zed", std::string("z.example"), When{}));
  add_rule({"Alpha", std::nullopt, true, When{}, std::nullopt});
  add_rule(Rule::block("Alpha", std::string("a.example"), When{When::Metered{}}));
  add_rule(pause);
  struct Case {
    size_t chip;
    std::vector<std::string> groups;
  };
  const Case cases[] = {
      {0, {"A|Alpha|2 rules|", "Z|zed|2 rules|"}},
      {1, {"A|Alpha|1 rule|", "Z|zed|2 rules|"}},
      {2, {"A|Alpha|1 rule|"}},
      {3, {"Z|zed|1 rule|"}},
  };
  for (const Case& c : cases) {
    auto* w = rules(c.chip);
    EXPECT_EQ(groups(*w), c.groups) << c.chip;
  }
  auto* w = rules(3);
  EXPECT_NE(text(*w, "fw-rules").find("|Block all connections|until "), std::string::npos);
  w = rules(1);
  // Remove buttons count across the tab from 1, in display order.
  EXPECT_TRUE(shown(*w, {"rule-x", 3}));
  EXPECT_FALSE(shown(*w, {"rule-x", 4}));
  EXPECT_NE(text(*w, "fw-rules").find("Block a.example|On metered networks|"), std::string::npos);
}

TEST_F(RulesTab, AChipClickSelectsIt) {
  auto* w = rules();
  w->click({"rule-filter", 2});
  EXPECT_EQ(view->rules_chip, 2u);
}

TEST_F(RulesTab, RemovingTheLastRuleOfAGroupRemovesTheGroup) {
  add_rule(Rule::block("Alpha", std::string("a.example"), When{}));
  add_rule(Rule::block("Beta", std::string("b.example"), When{}));
  auto* w = rules();
  w->click({"rule-x", 1});
  EXPECT_EQ(firewall().rules, std::vector<Rule>{Rule::block("Beta", std::string("b.example"), When{})});
  EXPECT_FALSE(tables.empty());
  w->frame();
  EXPECT_EQ(groups(*w), std::vector<std::string>{"B|Beta|1 rule|"});
}

TEST_F(RulesTab, AGroupHeaderOpensTheAppsTabWithTheAppInspected) {
  add_rule(Rule::block("Beta", std::string("b.example"), When{}));
  auto* w = rules();
  view->inspected = "Other";
  w->click({"rule-app", 0});
  EXPECT_EQ(view->tab, firewall::Tab::Apps);
  EXPECT_EQ(view->inspected, "Beta");
  w->frame();
  EXPECT_TRUE(shown(*w, "inspector"));
}

// From far down a long list, the app's inspector opens in view at either layout.
TEST_F(RulesTab, AGroupHeaderFarDownOpensTheInspectorInView) {
  many_rules();
  for (float width : {1000.0f, 800.0f}) {
    auto* w = rules(0, {width, 680});
    w->window().scroll({width - 100, 400}, {0, 1200});
    draw_until_still(*w);
    int64_t group = 0;
    while (group < 120 && !in_view(*w, {"rule-app", group})) ++group;
    w->click({"rule-app", group});
    draw_until_still(*w);
    EXPECT_EQ(view->tab, firewall::Tab::Apps);
    EXPECT_TRUE(in_view(*w, "inspector")) << width;
  }
}

TEST_F(RulesTab, ALongListBuildsWhatCanBeSeenAndKeepsItsHeightAndIds) {
  many_rules();
  auto* w = rules(0, {1000, 680});
  // 12 + 30 + 120 groups of (30 + 4 + 3 × 30) with 8 between them + 12, and the border.
  float full = 12 + 30 + 120 * (8 + 124.0f) + 12 + 2;
  EXPECT_NEAR(w->bounds("fw-rules").size.height, full, 0.5f);
  EXPECT_TRUE(shown(*w, {"rule-app", 0}));
  EXPECT_FALSE(shown(*w, {"rule-app", 119}));
  fw::Bounds first = w->bounds({"rule-app", 0});

  // To the bottom of the page: the last groups are built where they belong.
  w->window().scroll({600, 400}, {0, 100000});
  w->frame();
  EXPECT_NEAR(w->bounds("fw-rules").size.height, full, 0.5f);
  EXPECT_FALSE(shown(*w, {"rule-app", 0}));
  ASSERT_TRUE(shown(*w, {"rule-app", 119}));
  float scrolled = w->window().scroll_offset("main");
  EXPECT_NEAR(w->bounds({"rule-app", 119}).top() + scrolled - first.top(), 119 * (124.0f + 8), 0.5f);
  EXPECT_LE(w->bounds({"rule-x", 360}).bottom(), 680);
  EXPECT_EQ(text(*w, {"rule-app", 119}), "A|App 119|3 rules|");
  w->click({"rule-x", 360});
  EXPECT_EQ(firewall().rules.size(), 359u);
  EXPECT_EQ(firewall().rules.back(), Rule::block("App 119", std::string("h1.example"), When{}));
}

TEST_F(RulesTab, ALongListThatMovesIsBuiltAgainWhereItLanded) {
  many_rules();
  auto* w = rules(0, {1000, 680});
  // The bottom of the last group built, in the window.
  auto built_to = [&] {
    float bottom = 0;
    for (int64_t i = 0; i < 120; ++i)
      if (shown(*w, {"rule-app", i})) bottom = std::max(bottom, w->bounds({"rule-app", i}).top() + 124);
    return bottom;
  };
  EXPECT_GE(built_to(), 680);
  // A banner above pushes the list down: the first frame builds where the
  // list was, notices and asks for another.
  state(filter::FilterState::Approve);
  w->frame();
  EXPECT_TRUE(w->window().needs_frame());
  w->frame();
  EXPECT_GE(built_to(), 680);
  EXPECT_FALSE(w->window().needs_frame());
}

}  // namespace
