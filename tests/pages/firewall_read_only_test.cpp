// The Firewall page of a user the filter lets read but not change: the
// sentence that says why and how, the "Blocking" switch and every control of
// the tabs taking no clicks, while the tabs and the search still work. The
// same page for a user who steers is the control.
#include <QImage>
#include <filesystem>

#include "firewall_fixture.h"

using namespace firewall_test;

namespace {

struct ReadOnly : FirewallPage {
  void SetUp() override {
    traffic("Mail", 5000, 500, {{"imap.example", 5000}});
    traffic("Slack", 3000, 300);
    add_rule(Rule::block("Slack", std::nullopt, When{}));
    t.app.update_global<Firewall>([](Firewall& fw, fw::App&) {
      fw.lists = {{"https://my.example/hosts.txt", 120, 1773187200, true}};
    });
  }
  void steers(bool may) {
    t.app.update_global<filter::Filter>([&](filter::Filter& f, fw::App&) {
      f.state = filter::FilterState::On;
      f.steers = may;
      f.group = "sudo";
    });
  }
  void tab(TestWindow& w, int64_t i) {
    w.click({"fw-tab", i});
    w.frame();
  }
  // Clicks each control that changes the firewall, on its tab.
  void click_every_change(TestWindow& w) {
    w.click("fw-switch");
    w.click({"fw-app-v", 1});  // allow Mail
    tab(w, 1);
    w.click({"rule-x", 1});  // remove Slack's rule
    tab(w, 2);
    w.click({"list-x", 0});  // remove the list
    tab(w, 0);
  }
};

const char* kSentence = "Only members of the sudo group can change the firewall.";

// Any element under `n` that still takes clicks, by id.
void clickable(const fw::Node& n, std::vector<std::string>& out) {
  if (n.on && !n.on->click.empty()) out.push_back(n.id ? n.id->text() : "(no id)");
  for (const auto& c : n.children) clickable(c.node(), out);
}

}  // namespace

TEST_F(ReadOnly, AUserWhoMayNotSteerReadsTheSentenceAndNoControlChangesAnything) {
  struct Row {
    bool steers;
    bool sentence;
    size_t tables;  // rules tables pushed by the clicks: a list removed is one too
  };
  for (const auto& [may, sentence, pushed] : std::vector<Row>{{false, true, 0}, {true, false, 3}}) {
    steers(may);
    tables.clear();
    enables.clear();
    sent_lists.clear();
    auto* w = page();
    EXPECT_EQ(shown(*w, "fw-banner") && text(*w, "fw-banner").find(kSentence) != std::string::npos, sentence) << may;
    EXPECT_EQ(w->window().find("fw-switch")->style.opacity, may ? 1.0f : 0.5f);
    std::vector<std::string> live;
    clickable(*w->window().find("fw-apps"), live);
    EXPECT_EQ(live.empty(), !may) << may << ": " << (live.empty() ? "" : live.front());
    Firewall before = firewall();
    click_every_change(*w);
    EXPECT_EQ(enables.size(), may ? 1u : 0u) << may;
    EXPECT_EQ(tables.size(), pushed) << may;
    EXPECT_EQ(firewall().rules == before.rules && firewall().lists.size() == before.lists.size(), !may) << may;
  }
}

TEST_F(ReadOnly, TheTabsAndTheSearchStillWork) {
  steers(false);
  auto* w = page();
  tab(*w, 2);
  EXPECT_TRUE(shown(*w, "fw-lists"));
  EXPECT_EQ(view->tab, firewall::Tab::Blocklists);
  tab(*w, 0);
  w->click("fw-search");
  w->frame();
  w->window().text_input("sla");
  w->frame();
  EXPECT_EQ(view->apps_search->model.content(), "sla");
}

// What the filter holds, as it says: a reader sees its rules and its block
// list's size in place of their own copy; an administrator sees them beside
// their own rules (their Slack, which the rules in force leave out, among
// them) and, while another window's change is in force, reads who made it.
TEST_F(ReadOnly, EachWindowShowsWhatIsInForce) {
  const std::string held =
      R"({"in_force":{"rules":{"apps":{"Mail":{"any":false},"Zoom":{"hosts":{"ads.example":false}}}},"blocked":3,)"
      R"("uid":1501,"user":"bob","at":1773187200,"yours":false}})";
  struct Row {
    bool steers;
    std::string rules_tab;
    std::vector<std::string> apps;  // whose rules the Rules tab lists
    bool notice;
  };
  for (const auto& [may, rules_tab, apps, notice] : std::vector<Row>{
           {true, "Rules · 3|", {"Mail", "Slack", "Zoom"}, true},
           {false, "Rules · 2|", {"Mail", "Zoom"}, false},
       }) {
    steers(may);
    filter::handle(held, t.app);
    auto* w = page();
    EXPECT_EQ(text(*w, {"fw-tab", 1}), rules_tab) << may;
    std::string banner = text(*w, "fw-banner");
    EXPECT_EQ(banner.find("bob changed the rules in force") != std::string::npos, notice) << banner;
    tab(*w, 1);
    for (size_t i = 0; i < apps.size(); ++i)
      EXPECT_NE(text(*w, {"rule-app", static_cast<int64_t>(i)}).find(apps[i] + "|"), std::string::npos) << may << " " << i;
    EXPECT_FALSE(shown(*w, {"rule-app", static_cast<int64_t>(apps.size())})) << may;
    tab(*w, 2);
    EXPECT_NE(text(*w, "firewall").find("3 domains blocked"), std::string::npos) << may;
    std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
    std::filesystem::create_directories(dir);
    tab(*w, 1);
    EXPECT_TRUE(fw::harness::save_png(w->frame(2), dir + (may ? "/firewall-overruled.png" : "/firewall-reader-in-force.png")));
  }
}

// No block-list figure that is not in force: a reader's tab and an overruled
// administrator's own lists give only the size of the list in force and whose
// it is; an administrator whose lists are in force sees them counted.
TEST_F(ReadOnly, TheBlocklistsTabCountsOnlyWhatIsInForce) {
  const std::string held = R"({"in_force":{"rules":{"apps":{}},"blocked":3,"uid":1501,"user":"bob","at":1773187200,)"
                           R"("yours":)";
  struct Row {
    bool steers;
    bool yours;  // the change in force was this window's
    std::string tab_title;
    std::string line;
    bool own_rows;  // the window's own lists are listed
    std::string pill;  // on its own list
  };
  for (const auto& [may, yours, tab_title, line, own_rows, pill] : std::vector<Row>{
           {false, false, "Blocklists|", "3 domains blocked for every app · bob's blocklists", false, ""},
           {true, false, "Blocklists|", "3 domains blocked for every app · bob's blocklists", true, "Not in force"},
           {true, true, "Blocklists · 1|", "3 domains blocked for every app · updated daily", true, "120"},
       }) {
    steers(may);
    filter::handle(held + (yours ? "true}}" : "false}}"), t.app);
    auto* w = page();
    EXPECT_EQ(text(*w, {"fw-tab", 2}), tab_title) << may << yours;
    tab(*w, 2);
    std::string lists = text(*w, "fw-lists");
    EXPECT_NE(lists.find(line), std::string::npos) << lists;
    EXPECT_EQ(shown(*w, {"list-x", 0}), own_rows) << may << yours;
    EXPECT_EQ(lists.find("120") != std::string::npos, yours) << lists;
    if (!pill.empty()) {
      EXPECT_NE(lists.find("my.example/hosts.txt|" + pill + "|"), std::string::npos) << lists;
    }
    if (!may) {
      EXPECT_FALSE(shown(*w, {"catalog", 0})) << "a reader's tab offers lists that are not in force";
      EXPECT_NE(lists.find("members of the sudo group choose the blocklists"), std::string::npos) << lists;
      std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
      std::filesystem::create_directories(dir);
      EXPECT_TRUE(fw::harness::save_png(w->frame(2), dir + "/firewall-reader-blocklists.png"));
    }
  }
}

// The notice says what each of other windows' changes did to the rules in
// force since it came, under whom and when: the first few of each change's
// and how many more.
// Rules that were only ever this window's own (its Block Slack) are never
// said to be removed: a window that heard nothing in force before the change
// names who made it and when, and nothing more.
TEST_F(ReadOnly, TheNoticeSaysWhatOtherWindowsChangedInTheRulesInForce) {
  steers(true);
  auto held = [&](const std::string& apps, int blocked, const std::string& by) {
    filter::handle(R"({"in_force":{"rules":{"apps":{)" + apps + R"(}},"blocked":)" + std::to_string(blocked) + "," +
                       by + "}}",
                   t.app);
    auto* w = page();
    return shown(*w, "fw-banner") ? text(*w, "fw-banner") : "";
  };
  const std::string mine = R"("uid":1000,"user":"alice","at":1773180000,"yours":true)";
  const std::string bob = R"("uid":1501,"user":"bob","at":1773187200,"yours":false)";
  EXPECT_EQ(held(R"("Slack":{"any":false},"firefox":{"any":false})", 100, mine), "");
  std::string banner = held(R"("Slack":{"any":false},"firefox":{"any":true},"Mail":{"any":false})", 120, bob);
  EXPECT_NE(banner.find("bob changed the rules in force at "), std::string::npos) << banner;
  EXPECT_NE(banner.find(": blocklist now 120 domains, added Block Mail, turned firefox to Allow|"), std::string::npos)
      << banner;
  // A rule changed here sends that rule alone: the blocklists in force stay.
  EXPECT_NE(banner.find("|From another window. A rule changed here goes in on top of the rules in force.|"),
            std::string::npos)
      << banner;
  // A later change by someone else is said under its own author, and the
  // earlier one stays under its own.
  const std::string carol = R"("uid":1502,"user":"carol","at":1773190800,"yours":false)";
  banner = held(R"("Slack":{"any":false},"firefox":{"any":true},"Mail":{"any":false},"zoom":{"any":false})", 120, carol);
  EXPECT_NE(banner.find(": blocklist now 120 domains, added Block Mail, turned firefox to Allow; carol changed the "
                        "rules in force at "),
            std::string::npos)
      << banner;
  EXPECT_NE(banner.find(": added Block zoom|"), std::string::npos) << banner;
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(fw::harness::save_png(page()->frame(2), dir + "/firewall-overruled-notice.png"));

  t.app.set_global(filter::Filter{});  // a window that has just started
  steers(true);
  banner = held(R"("firefox":{"any":false})", 120, bob);
  EXPECT_NE(banner.find("bob changed the rules in force at "), std::string::npos) << banner;
  EXPECT_EQ(banner.find("Slack"), std::string::npos) << banner;
  EXPECT_EQ(banner.find("firefox"), std::string::npos) << banner;
}

// The notice names who changed what and when only while what is in force
// differs from this window's own copy; a filter that no longer knows who put
// its rules in force (it restarted since) is not named.
TEST_F(ReadOnly, TheNoticeComesOnlyWhenWhatIsInForceDiffersFromThisWindowsCopy) {
  steers(true);
  const std::string bob = R"(,"uid":1501,"user":"bob","at":1773187200,"yours":false}})";
  struct Row {
    const char* what;
    std::string held;
    std::string notice;  // empty: none
  };
  const std::vector<Row> rows = {
      {"the same rules from another window", R"({"in_force":{"rules":{"apps":{"Slack":{"any":false}}},"blocked":120)" + bob,
       ""},
      {"other rules from another window", R"({"in_force":{"rules":{"apps":{"Mail":{"any":false}}},"blocked":120)" + bob,
       "bob changed the rules in force at "},
      {"other rules, nobody named", R"({"in_force":{"rules":{"apps":{"Mail":{"any":false}}},"blocked":120}})",
       "Other rules are in force|"},
  };
  for (const auto& row : rows) {
    t.app.set_global(filter::Filter{});
    steers(true);
    filter::handle(row.held, t.app);
    auto* w = page();
    std::string banner = shown(*w, "fw-banner") ? text(*w, "fw-banner") : "";
    EXPECT_EQ(banner.empty(), row.notice.empty()) << row.what << ": " << banner;
    EXPECT_NE(banner.find(row.notice), std::string::npos) << row.what << ": " << banner;
    EXPECT_EQ(banner.find("Slack"), std::string::npos) << row.what << ": this window's own rule is not theirs: " << banner;
  }
}

// A reader's Rules tab lists the rules in force and says it only reads: no
// remove buttons, no hint to change them; its chips still narrow the list.
TEST_F(ReadOnly, AReadersRulesTabSaysItOnlyReadsAndOffersNoChange) {
  for (bool may : {false, true}) {
    steers(may);
    auto* w = page();
    tab(*w, 1);
    std::string rules = text(*w, "fw-rules");
    EXPECT_EQ(shown(*w, {"rule-x", 1}), may) << may;
    EXPECT_EQ(rules.find("Click an app to change its rules") != std::string::npos, may) << rules;
    EXPECT_EQ(rules.find("Read only: the rules in force") != std::string::npos, !may) << rules;
    std::vector<std::string> live;
    clickable(*w->window().find("fw-rules"), live);
    for (const auto& id : live) EXPECT_TRUE(may || id.starts_with("rule-filter")) << id;
    w->click({"rule-filter", 1});  // Blocking
    EXPECT_EQ(view->rules_chip, 1u) << may;
    view->rules_chip = 0;
    if (!may) {
      std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
      std::filesystem::create_directories(dir);
      EXPECT_TRUE(fw::harness::save_png(w->frame(2), dir + "/firewall-reader-rules.png"));
    }
  }
}

TEST_F(ReadOnly, APng) {
  std::string dir = std::string(PURLOW_BIN_DIR) + "/pages-png";
  std::filesystem::create_directories(dir);
  steers(false);
  auto* w = page({1000, 680});
  EXPECT_TRUE(fw::harness::save_png(w->frame(2), dir + "/firewall-read-only.png"));
}
