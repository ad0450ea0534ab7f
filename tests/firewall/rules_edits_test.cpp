// The app-level rule edits (add, act, toggle, set_ask) and the rules loop on
// the virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_loop.h"
#include "firewall/filter.h"
#include "firewall/firewall.h"
#include "firewall/rules.h"
#include "rules_test_support.h"
#include "testkit.h"
#include "link/rules_base.h"
#include "live/watch.h"

namespace {

using rules_test::AppOnLoop;
using testing::ElementsAre;

Rule rule(std::string app, std::optional<std::string> host, bool allow, When when = {},
          std::optional<int64_t> until = std::nullopt) {
  return Rule{std::move(app), std::move(host), allow, std::move(when), until};
}

const std::nullopt_t WHOLE = std::nullopt;

class Edits : public testing::Test {
 protected:
  Edits() {
    env.app.global<filter::Filter>().asks = {{1, "Mail", "a.example"}, {2, "Music", "b.example"}};
  }
  std::vector<Rule>& rules() { return env.app.global<Firewall>().rules; }
  std::vector<std::string> asking() {
    std::vector<std::string> out;
    for (const auto& e : env.app.global<filter::Filter>().asks) out.push_back(e.app);
    return out;
  }
  std::optional<Firewall> saved() {
    auto fw = store::read<Firewall>(store::file("firewall.json"));
    return fw ? std::optional<Firewall>(std::move(*fw)) : std::nullopt;
  }
  void toggle(bool block, const std::string& name, const std::optional<std::string>& host = WHOLE) {
    rules::toggle(env.app, block, name, host);
  }

  testkit::ScopedTz utc{"UTC"};
  AppOnLoop env;
};

// ---------------------------------------------------------------- add and act

TEST_F(Edits, AddSavesThenSendsThenDropsTheAppsQuestions) {
  std::vector<std::string> asking_when_sent;
  filter::ScopedSend watch([&](bool, std::string_view) { asking_when_sent = asking(); });
  rules::add(env.app, rule("Mail", WHOLE, false));
  EXPECT_THAT(asking_when_sent, ElementsAre("Mail", "Music"));  // the table goes out first
  EXPECT_THAT(asking(), ElementsAre("Music"));
  ASSERT_TRUE(saved());
  EXPECT_THAT(saved()->rules, ElementsAre(rule("Mail", WHOLE, false)));
}

TEST_F(Edits, AddReplacesTheSameSlotWhateverTheVerdict) {
  rules::add(env.app, rule("Mail", WHOLE, true));
  rules::add(env.app, rule("Mail", WHOLE, false));
  rules::add(env.app, rule("Mail", WHOLE, false, {When::Metered{}}));
  EXPECT_THAT(rules(), ElementsAre(rule("Mail", WHOLE, false), rule("Mail", WHOLE, false, {When::Metered{}})));
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{"Mail":{"any":true,"hosts":{}}}})",
                                      R"({"apps":{"Mail":{"any":false,"hosts":{}}}})"));
}

struct Act {
  const char* name;
  const char* action;
  std::optional<std::string> network;
  std::optional<Rule> stored;
};

class Acts : public Edits, public testing::WithParamInterface<Act> {};

TEST_P(Acts, StoreAnAppWideRuleOrNothing) {
  const Act& a = GetParam();
  env.app.set_global(Current{a.network});
  rules::act(env.app, a.action, "Mail");
  if (!a.stored) {
    EXPECT_TRUE(rules().empty());
    EXPECT_FALSE(saved());
    EXPECT_TRUE(env.tables.empty());
    EXPECT_THAT(asking(), ElementsAre("Mail", "Music"));
    return;
  }
  EXPECT_THAT(rules(), ElementsAre(*a.stored));
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->rules, rules());
  EXPECT_EQ(env.tables.size(), 1u);
  EXPECT_THAT(asking(), ElementsAre("Music"));
}

INSTANTIATE_TEST_SUITE_P(
    Actions, Acts,
    testing::Values(Act{"Allow", "allow", "aa", rule("Mail", WHOLE, true)},
                    Act{"Block", "block", "aa", rule("Mail", WHOLE, false)},
                    Act{"BlockHere", "block-here", "aa", rule("Mail", WHOLE, false, {When::Network{"aa"}})},
                    Act{"BlockHereWithoutNetwork", "block-here", std::nullopt, rule("Mail", WHOLE, false)},
                    Act{"Unknown", "mute", "aa", std::nullopt},
                    Act{"CaseMatters", "Block", "aa", std::nullopt},
                    Act{"Empty", "", "aa", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- toggle

TEST_F(Edits, BlockTwiceAddsThenLiftsTheBlock) {
  toggle(true, "Mail");
  EXPECT_THAT(rules(), ElementsAre(rule("Mail", WHOLE, false)));
  toggle(true, "Mail");
  EXPECT_TRUE(rules().empty());
  ASSERT_TRUE(saved());
  EXPECT_TRUE(saved()->rules.empty());
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{"Mail":{"any":false,"hosts":{}}}})", R"({"apps":{}})"));
}

TEST_F(Edits, BlockBesideADenyNotInForceAndOverAnAllow) {
  rules() = {rule("Mail", WHOLE, false, {When::Metered{}}), rule("Mail", WHOLE, true, {When::PaidHours{}})};
  toggle(true, "Mail");  // not on a metered network: the Metered deny is not in force
  EXPECT_THAT(rules(), ElementsAre(rule("Mail", WHOLE, false, {When::Metered{}}), rule("Mail", WHOLE, false)));
  toggle(true, "Mail");  // lifts only the deny in force
  EXPECT_THAT(rules(), ElementsAre(rule("Mail", WHOLE, false, {When::Metered{}})));
}

TEST_F(Edits, AllowSideOnABlockedApp) {
  for (bool asking_on : {false, true}) {
    rules() = {rule("Mail", WHOLE, false), rule("Mail", WHOLE, false, {When::Metered{}})};
    env.app.global<Firewall>().ask_known = asking_on ? std::optional<std::set<std::string>>{{"Purlow"}} : std::nullopt;
    toggle(false, "Mail");
    std::vector<Rule> left{rule("Mail", WHOLE, false, {When::Metered{}})};
    if (asking_on) left.push_back(rule("Mail", WHOLE, true));
    EXPECT_EQ(rules(), left) << "asking " << asking_on;
  }
}

TEST_F(Edits, AllowSideOnAHostRemovesItsAllowRulesWhateverTheirCondition) {
  rules() = {rule("Mail", "t.example", true, {When::Metered{}}), rule("Mail", "u.example", true)};
  env.app.global<Firewall>().ask_known.emplace();
  toggle(false, "Mail", "t.example");
  EXPECT_THAT(rules(), ElementsAre(rule("Mail", "u.example", true)));
  // Neither blocked nor allowed: no rule for a host, even while asking.
  toggle(false, "Mail", "t.example");
  EXPECT_THAT(rules(), ElementsAre(rule("Mail", "u.example", true)));
  EXPECT_THAT(asking(), ElementsAre("Music"));  // dropped although a host was given
}

TEST_F(Edits, AllowSideOnAnUntouchedAppAddsARuleOnlyWhileAsking) {
  toggle(false, "Mail");
  EXPECT_TRUE(rules().empty());
  ASSERT_TRUE(saved());
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{}})"));
  env.app.global<Firewall>().ask_known.emplace();
  toggle(false, "Mail");
  EXPECT_THAT(rules(), ElementsAre(rule("Mail", WHOLE, true)));
}

TEST_F(Edits, ToggleKeepsTheRunTimeFields) {
  env.app.global<Firewall>().fetching = true;
  env.app.global<Firewall>().catalog_tried = 42;
  toggle(true, "Mail");
  EXPECT_TRUE(env.firewall().fetching);
  EXPECT_EQ(env.firewall().catalog_tried, 42);
}

// ---------------------------------------------------------------- asking

TEST_F(Edits, SetAskTakesTheKnownAppsEachTimeItIsSwitchedOn) {
  rules::set_ask(env.app, true);
  EXPECT_EQ(env.firewall().ask_known, (std::set<std::string>{"Purlow"}));
  env.app.global<Known>().add({"Mail", "Zoom"});
  rules::set_ask(env.app, false);
  EXPECT_EQ(env.firewall().ask_known, std::nullopt);
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->ask_known, std::nullopt);
  rules::set_ask(env.app, true);
  EXPECT_EQ(env.firewall().ask_known, (std::set<std::string>{"Mail", "Purlow", "Zoom"}));
  EXPECT_EQ(saved()->ask_known, env.firewall().ask_known);
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{},"known":["Purlow"]})", R"({"apps":{}})",
                                      R"({"apps":{},"known":["Mail","Purlow","Zoom"]})"));
  EXPECT_THAT(asking(), ElementsAre("Mail", "Music"));  // asking does not answer questions
}

// ---------------------------------------------------------------- the rules loop

class Loop : public testing::Test {
 protected:
  void store_file(const char* name, const std::string& text) { store::write_bytes(store::file(name), text); }
  // The filter says what it holds as the app connects: by default, that
  // nobody changed it since it started.
  void start(const std::string& told = R"({"in_force":{"rules":null,"blocked":0}})") {
    env.app.set_global(Firewall::load());
    env.app.set_global(filter::Filter{});
    rules::run(env.app, site.url("/mirror"));
    if (!told.empty()) filter::handle(told, env.app);
  }

  testkit::ScopedTz utc{"UTC"};
  rules_test::Site site;
  AppOnLoop env;
};

TEST_F(Loop, SendsTheStoredBlockListAsItIsThenTheFirstTable) {
  store_file("blocklist.json", "not json, sent all the same");
  std::vector<std::string> order;
  filter::ScopedSend watch([&](bool blocklist, std::string_view text) {
    order.push_back((blocklist ? "list " : "table ") + std::string(text));
  });
  start();
  EXPECT_THAT(order, ElementsAre("list not json, sent all the same", R"(table {"apps":{}})"));
}

// Nothing of this app's own goes to the filter before it says what it holds,
// nor while another window's change is in force: sent, the copy could land
// over a change it never saw. Expired rules still go from the file, and, once
// the filter said what it holds, from it: an edit of this user's, put onto
// the rules in force, not the rest of the copy. A change made here then puts
// in that change alone.
TEST_F(Loop, NothingGoesInUntilTheFilterSaysWhatItHoldsAndNothingOverAnothersChange) {
  store_file("blocklist.json", R"(["a.example"])");
  store_file("firewall.json", R"({"rules":[{"app":"Zoom","allow":false,"when":"Always"},)"
                              R"({"app":"Mail","allow":false,"when":"Always","until":1700000003}],)"
                              R"("catalog_updated":1700000000})");
  start("");
  env.loop.advance_seconds(10);
  env.settle();
  EXPECT_TRUE(env.sent.empty() && env.tables.empty()) << "sent before the filter said what it holds";
  EXPECT_EQ(Firewall::load().rules.size(), 1u) << "the expired rule stayed in the file";
  filter::handle(R"({"in_force":{"rules":{"apps":{"Mail":{"any":false}}},"blocked":3,"uid":1501,"user":"bob",)"
                 R"("at":1700000000,"yours":false}})",
                 env.app);
  store_file("blocklist.json", R"(["b.example"])");
  env.loop.advance_seconds(10);
  env.settle();
  EXPECT_TRUE(env.sent.empty()) << "sent over another window's change";
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{}})")) << "only the expiry goes in, not the rest of the copy";
  rules::add(env.app, Rule::block("Slack", std::nullopt, When{}));
  EXPECT_TRUE(env.sent.empty()) << "the stored list went over the list in force";
  EXPECT_EQ(env.tables.back(), R"({"apps":{"Slack":{"any":false,"hosts":{}}}})");
}

// A list downloaded while another window's list is in force is kept here and
// goes nowhere: a rule changed later goes alone, and the list in force stays.
TEST_F(Loop, AListDownloadedWhileHeldNeverGoesWithARule) {
  store_file("firewall.json", R"({"lists":[{"url":")" + site.url("/l.txt") + R"(","domains":0,"updated":0}],)"
                              R"("catalog_updated":1700000000})");
  site.put("/l.txt", "l.example");
  start(R"({"in_force":{"rules":{"apps":{"Mail":{"any":false}}},"blocked":50,"uid":1501,"user":"bob",)"
        R"("at":1700000000,"yours":false}})");
  env.settle();
  ASSERT_EQ(site.hits("/l.txt"), 1u);
  EXPECT_TRUE(env.sent.empty());
  rules::add(env.app, Rule::block("Slack", std::nullopt, When{}));
  EXPECT_TRUE(env.sent.empty()) << "the list went with a rule over the one in force";
  EXPECT_EQ(env.tables.back(), R"({"apps":{"Mail":{"any":false,"hosts":{}},"Slack":{"any":false,"hosts":{}}}})");
}

// A user who only reads sends nothing of their own, whatever the filter holds.
TEST_F(Loop, AUserWhoOnlyReadsSendsNothing) {
  store_file("blocklist.json", R"(["a.example"])");
  start("");
  filter::handle(R"({"connected":true,"steers":false,"group":"wheel"})", env.app);
  filter::handle(R"({"in_force":{"rules":null,"blocked":0}})", env.app);
  env.loop.advance_seconds(10);
  env.settle();
  EXPECT_TRUE(env.sent.empty());
  EXPECT_TRUE(env.tables.empty());
}

// A list downloaded before the filter said what it holds is stored, and goes
// in once it has.
TEST_F(Loop, AListDownloadedBeforeTheFilterSaidWhatItHoldsGoesInOnceItHas) {
  store_file("firewall.json", R"({"lists":[{"url":")" + site.url("/l.txt") + R"(","domains":0,"updated":0}]})");
  site.put("/l.txt", "l.example");
  start("");
  env.settle();
  ASSERT_EQ(site.hits("/l.txt"), 1u);
  EXPECT_TRUE(env.sent.empty());
  filter::handle(R"({"in_force":{"rules":null,"blocked":0}})", env.app);
  EXPECT_THAT(env.sent, ElementsAre(R"(["l.example"])"));
  EXPECT_EQ(env.tables.size(), 1u);
}

TEST_F(Loop, NoStoredBlockListSendsNoList) {
  store_file("blocklist.json.tmp", "[]");
  start();
  env.settle();
  EXPECT_TRUE(env.sent.empty());
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{}})"));
}

TEST_F(Loop, AStoredBlockListThatIsNotUtf8TextIsNotSent) {
  store_file("blocklist.json", "[\"\xff.example\"]");
  start();
  EXPECT_TRUE(env.sent.empty());
  EXPECT_EQ(env.tables.size(), 1u);
}

TEST_F(Loop, StartUpPrunesAgainstTheCatalogAndRefreshesTheLists) {
  site.put("/own.txt", "own.example");
  store_file("firewall.json",
             R"({"lists":[{"url":")" + site.url("/gone.txt") + R"(","domains":3,"updated":1700000000,"own":false},)" +
                 R"({"url":")" + site.url("/own.txt") + R"(","domains":1,"updated":1700000000,"own":true}],)" +
                 R"("catalog":[{"name":"A","url":"https://a.example/a.txt"}],"catalog_updated":1700000000})");
  start();
  ASSERT_EQ(env.firewall().lists.size(), 1u);
  EXPECT_EQ(env.firewall().lists[0].url, site.url("/own.txt"));
  EXPECT_EQ(Firewall::load().lists, env.firewall().lists);
  env.settle();
  EXPECT_THAT(env.sent, ElementsAre(R"(["own.example"])"));
}

TEST_F(Loop, AnEmptyCatalogPrunesNothingButTheFileIsSaved) {
  store_file("firewall.json", R"({"lists":[{"url":"https://x.example/l.txt","domains":3,"updated":1700000000}]})");
  start();
  EXPECT_EQ(env.firewall().lists.size(), 1u);
  EXPECT_EQ(testkit::read_file(store::file("firewall.json")), *store::to_json(env.firewall()));
}

TEST_F(Loop, TicksEveryFiveSecondsAndTakesChangesOnTheNextTick) {
  store_file("firewall.json", R"({"rules":[{"app":"Mail","allow":false,"when":"Always","until":1700000012},)"
                              R"({"app":"Zoom","allow":false,"when":{"Network":"office"}}],"catalog_updated":1700000000})");
  start();
  env.settle();
  const std::string mail = R"({"apps":{"Mail":{"any":false,"hosts":{}}}})";
  EXPECT_THAT(env.tables, ElementsAre(mail));
  env.loop.advance_seconds(10);  // ticks at 5 and 10; Mail expires at 12
  EXPECT_THAT(env.tables, ElementsAre(mail));
  env.loop.advance_seconds(4.9);
  EXPECT_EQ(env.tables.size(), 1u);
  env.loop.advance_seconds(0.1);  // the tick at 15
  EXPECT_THAT(env.tables, ElementsAre(mail, R"({"apps":{}})"));
  EXPECT_TRUE(env.firewall().rules.size() == 1 && env.firewall().rules[0].app == "Zoom");
  env.app.set_global(Current{"office"});
  env.loop.advance_seconds(5);
  EXPECT_EQ(env.tables.back(), R"({"apps":{"Zoom":{"any":false,"hosts":{}}}})");
  EXPECT_EQ(env.tables.size(), 3u);
}

TEST_F(Loop, TheFirstTickStartsTheDueDownloads) {
  store_file("firewall.json", R"({"lists":[{"url":")" + site.url("/l.txt") + R"(","domains":0,"updated":0}]})");
  site.put("/l.txt", "l.example");
  start();
  EXPECT_EQ(env.firewall().catalog_tried, 1700000000);  // never downloaded: due at once
  env.settle();
  EXPECT_EQ(site.hits("/mirror/assets.json"), 1u);
  EXPECT_EQ(site.hits("/l.txt"), 1u);
  EXPECT_THAT(env.sent, ElementsAre(R"(["l.example"])"));
  env.loop.advance_seconds(295);  // the failed catalog waits more than 300 s
  env.settle();
  EXPECT_EQ(site.hits("/mirror/assets.json"), 1u);
  env.loop.advance_seconds(10);
  env.settle();
  EXPECT_EQ(site.hits("/mirror/assets.json"), 2u);
  EXPECT_EQ(site.hits("/l.txt"), 1u);
}

// What another window put in force stays there: this app's loop sends nothing
// over it, whatever its own conditions do, until a change is made here, which
// puts this user's edits (its conditions' too) onto it. Its own rules stay
// its own; the block list's size shown is the one in force.
TEST_F(Loop, AnotherWindowsChangeInForceHoldsTheLoopUntilAChangeHere) {
  store_file("firewall.json", R"({"rules":[{"app":"Zoom","allow":false,"when":{"Network":"office"}}],)"
                              R"("catalog_updated":1700000000})");
  start();
  env.settle();
  ASSERT_THAT(env.tables, ElementsAre(R"({"apps":{}})"));
  auto in_force = [&](const std::string& rules, bool yours) {
    filter::handle(R"({"in_force":{"rules":)" + rules + R"(,"blocked":3,"uid":1501,"user":"bob",)"
                   R"("at":1700000000,"yours":)" + std::string(yours ? "true" : "false") + "}}",
                   env.app);
  };
  in_force(R"({"apps":{"Mail":{"any":false}}})", false);
  EXPECT_TRUE(env.app.global<filter::Filter>().overruled());
  EXPECT_EQ(env.firewall().held, 3u);
  env.app.set_global(Current{"office"});
  env.loop.advance_seconds(10);
  env.settle();
  EXPECT_EQ(env.tables.size(), 1u);
  ASSERT_EQ(env.firewall().rules.size(), 2u) << "its own rule, and the one in force shown beside it";
  EXPECT_TRUE(env.firewall().rules[0].app == "Zoom" && !env.firewall().rules[0].elsewhere);
  EXPECT_TRUE(env.firewall().rules[1].app == "Mail" && env.firewall().rules[1].elsewhere);

  rules::add(env.app, Rule::block("Slack", std::nullopt, When{}));
  const std::string mail = R"("Mail":{"any":false,"hosts":{}},)", slack = R"("Slack":{"any":false,"hosts":{}})";
  EXPECT_EQ(env.tables.back(), R"({"apps":{)" + mail + slack + R"(,"Zoom":{"any":false,"hosts":{}}}})");
  in_force(env.tables.back(), true);
  EXPECT_FALSE(env.app.global<filter::Filter>().overruled());
  env.app.set_global(Current{"home"});
  env.loop.advance_seconds(5);
  EXPECT_EQ(env.tables.back(), R"({"apps":{)" + mail + slack + "}}");
}

// An app that connects sends its whole copy, and its stored block list, only
// to a filter that never had a table. Over any rules in force (its own,
// another window's change, or a copy that a restarted filter holds without
// saying whose) nothing goes until a change is made here, and then only that
// change, onto the rules in force: never its stored list, which may be older
// than the one in force.
TEST_F(Loop, AnAppThatConnectsSendsNothingOverRulesInForceButItsChanges) {
  const std::string zoom = R"({"apps":{"Zoom":{"any":false,"hosts":{}}}})";
  const std::string slack_zoom = R"({"apps":{"Slack":{"any":false,"hosts":{}},"Zoom":{"any":false,"hosts":{}}}})";
  const std::string mail_slack = R"({"apps":{"Mail":{"any":false,"hosts":{}},"Slack":{"any":false,"hosts":{}}}})";
  struct Row {
    const char* what;
    std::string told;
    bool held;
    std::string after;  // the table its change sends
  };
  const std::vector<Row> rows = {
      {"a filter without a table", R"({"in_force":{"rules":null,"blocked":0}})", false, slack_zoom},
      {"its own rules, nobody named", R"({"in_force":{"rules":)" + zoom + R"(,"blocked":0}})", false, slack_zoom},
      {"its own rules, set from another window",
       R"({"in_force":{"rules":)" + zoom + R"(,"blocked":0,"uid":1000,"user":"alice","at":1700000000,"yours":false}})",
       false, slack_zoom},
      {"other rules, nobody named", R"({"in_force":{"rules":{"apps":{"Mail":{"any":false}}},"blocked":0}})", true,
       mail_slack},
      {"other rules, the same user's other window",
       R"({"in_force":{"rules":{"apps":{"Mail":{"any":false}}},"blocked":0,"uid":1000,"user":"alice",)"
       R"("at":1700000000,"yours":false}})",
       true, mail_slack},
  };
  for (const auto& row : rows) {
    env.tables.clear();
    env.sent.clear();
    store_file("firewall.json", R"({"rules":[{"app":"Zoom","allow":false,"when":"Always"}],"catalog_updated":1700000000})");
    store_file("blocklist.json", R"(["a.example"])");
    start(row.told);
    env.loop.advance_seconds(10);
    env.settle();
    EXPECT_EQ(env.app.global<filter::Filter>().overruled(), row.held) << row.what;
    bool bare = row.told.find("null") != std::string::npos;
    EXPECT_EQ(env.tables.empty(), !bare) << row.what;
    rules::add(env.app, Rule::block("Slack", std::nullopt, When{}));
    EXPECT_EQ(env.tables.back(), row.after) << row.what << ": a change made here goes onto the rules in force";
    EXPECT_EQ(env.sent.size(), bare ? 1u : 0u) << row.what << ": the stored list went over the list in force";
    EXPECT_FALSE(env.app.global<filter::Filter>().overruled()) << row.what;
  }
}

// One table is on its way at a time. Edits made meanwhile wait for the filter
// to say what it put in force and go onto that; a refused table goes again,
// with them, onto the rules the filter says are in force instead.
TEST_F(Loop, EditsMadeWhileATableIsOnItsWayGoOntoWhatItPutInForce) {
  store_file("firewall.json", R"({"rules":[],"catalog_updated":1700000000})");
  start("");
  auto told = [&](const std::string& rules, const char* version, bool yours = true) {
    filter::handle(R"({"in_force":{"rules":)" + rules + R"(,"version":")" + version +
                       R"(","blocked":0,"uid":0,"user":"root","at":1700000000,"yours":)" +
                       (yours ? "true" : "false") + "}}",
                   env.app);
  };
  const std::string none = R"({"apps":{}})", gamma = R"({"apps":{"gamma":{"any":false,"hosts":{}}}})";
  told(none, "v0");
  auto block = [&] { rules::toggle(env.app, true, "gamma", std::nullopt); };  // a second one lifts it
  block();
  ASSERT_EQ(env.tables.back(), frame::made_from("v0", gamma));
  told(gamma, "v1");
  block();
  ASSERT_EQ(env.tables.back(), frame::made_from("v1", none));
  size_t sent = env.tables.size();
  block();
  EXPECT_EQ(env.tables.size(), sent) << "a second table went while one was on its way";
  told(none, "v2");
  ASSERT_EQ(env.tables.back(), frame::made_from("v2", gamma)) << "the block made meanwhile never went";
  // Refused: another change went in first.
  const std::string mail = R"({"apps":{"Mail":{"any":false,"hosts":{}}}})";
  told(mail, "v3", false);
  EXPECT_EQ(env.tables.back(),
            frame::made_from("v3", R"({"apps":{"Mail":{"any":false,"hosts":{}},"gamma":{"any":false,"hosts":{}}}})"));
}

// A restarted filter holds what it held but no longer knows who put it in
// force: an app that heard it before keeps who did, and what it held back it
// still holds back; the window whose change it was goes on as before.
TEST_F(Loop, AcrossAFilterRestartEachWindowKeepsWhoseRulesAreInForce) {
  store_file("firewall.json", R"({"rules":[{"app":"Zoom","allow":false,"when":"Always"}],"catalog_updated":1700000000})");
  start();
  env.settle();
  const std::string mail = R"({"rules":{"apps":{"Mail":{"any":false}}},"blocked":0)";
  struct Row {
    bool yours;
    bool held;
  };
  for (const auto& [yours, held] : {Row{false, true}, Row{true, false}}) {
    filter::handle(R"({"in_force":)" + mail + R"(,"uid":1000,"user":"alice","at":1700000000,"yours":)" +
                       (yours ? "true" : "false") + "}}",
                   env.app);
    size_t sent = env.tables.size();
    filter::handle(R"({"connected":false})", env.app);
    filter::handle(R"({"connected":true})", env.app);
    filter::handle(R"({"in_force":)" + mail + "}}", env.app);  // the restarted filter
    env.app.set_global(Current{"office"});
    env.loop.advance_seconds(10);
    env.settle();
    const auto& f = env.app.global<filter::Filter>();
    EXPECT_EQ(f.overruled(), held) << yours;
    ASSERT_TRUE(f.in_force && f.in_force->uid) << yours;
    EXPECT_EQ(f.in_force->user, "alice");
    EXPECT_EQ(f.in_force->at, 1700000000);
    EXPECT_EQ(env.tables.size(), sent) << yours << ": sent over the rules in force";
  }
}

// A user who steers is shown the rules in force with their own edits on their
// way on top, also when their own change went in last: a rule another window
// put in force shows as in force and is lifted like their own, as an edit.
// Their own rules keep their conditions, in the record and in the file; one
// another window lifted stays theirs, out of force. The rules in force are
// never saved as theirs, and a restarted app shows them again once told.
TEST_F(Loop, AWindowShowsTheRulesInForceWithItsOwnEditsOnTop) {
  const std::string zoom_office = R"({"app":"Zoom","allow":false,"when":{"Network":"office"}})";
  store_file("firewall.json", R"({"rules":[)" + zoom_office + R"(,{"app":"Mail","allow":false,"when":"Always"}],)"
                              R"("catalog_updated":1700000000})");
  start("");
  auto told = [&](const std::string& rules, const char* version, bool yours) {
    filter::handle(R"({"in_force":{"rules":)" + rules + R"(,"version":")" + version +
                       R"(","blocked":0,"uid":1501,"user":"bob","at":1700000000,"yours":)" +
                       (yours ? "true" : "false") + "}}",
                   env.app);
  };
  auto entry = [](const char* app) { return "\"" + std::string(app) + R"(":{"any":false,"hosts":{}})"; };
  auto table = [](std::initializer_list<std::string> apps) {
    std::string out;
    for (const auto& a : apps) out += (out.empty() ? "" : ",") + a;
    return R"({"apps":{)" + out + "}}";
  };
  auto blocked = [&](const char* app) {
    return rules::with_now(env.app, [&](const Now& now) { return env.firewall().holds_block(app, std::nullopt, now); });
  };
  told(table({entry("Mail"), entry("steam")}), "v1", false);
  EXPECT_TRUE(blocked("steam")) << "another window's rule in force is not shown";
  rules::add(env.app, Rule::block("Slack", std::nullopt, When{}));
  ASSERT_EQ(env.tables.back(), frame::made_from("v1", table({entry("Mail"), entry("Slack"), entry("steam")})));
  told(table({entry("Mail"), entry("Slack"), entry("steam")}), "v2", true);
  EXPECT_TRUE(blocked("steam") && blocked("Slack") && blocked("Mail")) << "its own change went in: back to its copy";
  EXPECT_EQ(env.firewall().rules.size(), 4u);
  const std::string own = R"({"rules":[)" + zoom_office +
                          R"(,{"app":"Mail","allow":false,"when":"Always"},{"app":"Slack","allow":false,"when":"Always"}]})";
  auto own_rules = [&] { return store::read<Firewall>(store::file("firewall.json"))->rules; };
  EXPECT_EQ(own_rules(), store::from_json<Firewall>(own)->rules) << "the rules in force were saved as its own";

  rules::toggle(env.app, true, "steam", std::nullopt);
  EXPECT_EQ(env.tables.back(), frame::made_from("v2", table({entry("Mail"), entry("Slack")})));
  EXPECT_FALSE(blocked("steam"));
  told(table({entry("Mail"), entry("Slack")}), "v3", true);
  told(table({entry("Slack")}), "v4", false);  // another window lifts Mail
  EXPECT_FALSE(blocked("Mail"));
  EXPECT_EQ(own_rules(), store::from_json<Firewall>(own)->rules) << "a rule of its own was lost";

  // Started again, it shows what is in force as soon as the filter says.
  env.app.set_global(Firewall::load());
  env.app.set_global(filter::Filter{});
  EXPECT_TRUE(blocked("Mail"));
  told(table({entry("Slack"), entry("steam")}), "v5", false);
  EXPECT_TRUE(blocked("steam") && blocked("Slack") && !blocked("Mail"));
  env.app.set_global(Current{"office"});
  EXPECT_TRUE(blocked("Zoom")) << "its conditional rule lost its condition";
}

// Block lists are edits of the machine's one set: a window shows every list
// in force; joining one puts it beside the others in force, and the joined
// block list of all of them goes; leaving one takes that one out alone. A
// rule changed meanwhile carries the lists in force and no block list.
TEST_F(Loop, ListsAreJoinedAndLeftOneByOneOnTopOfThoseInForce) {
  site.put("/a.txt", "a.example");
  site.put("/b.txt", "b1.example\nb2.example");
  const std::string a = site.url("/a.txt"), b = site.url("/b.txt");
  store_file("firewall.json", R"({"catalog_updated":1700000000})");
  std::string in_force = R"({"apps":{"Mail":{"any":false,"hosts":{}}},"lists":[")" + b + R"("]})";
  auto told = [&](const std::string& rules, bool yours) {
    filter::handle(R"({"in_force":{"rules":)" + rules + R"(,"blocked":2,"uid":1501,"user":"bob","at":1700000000,)"
                   R"("yours":)" + (yours ? "true" : "false") + "}}",
                   env.app);
  };
  start("");
  told(in_force, false);
  env.settle();
  ASSERT_EQ(env.firewall().lists.size(), 1u) << "the list in force is not shown";
  EXPECT_EQ(env.firewall().lists[0].url, b);
  EXPECT_TRUE(env.firewall().lists[0].own);
  rules::add(env.app, Rule::block("Slack", std::nullopt, When{}));
  const std::string apps = R"({"apps":{"Mail":{"any":false,"hosts":{}},"Slack":{"any":false,"hosts":{}}},"lists":[)";
  EXPECT_EQ(env.tables.back(), apps + "\"" + b + "\"]}");
  told(env.tables.back(), true);
  env.settle();
  EXPECT_TRUE(env.sent.empty()) << "a rule changed alone sent a block list";

  auto list = [&](const std::string& url, bool on) {
    firewall::set_list(env.app, url, on, true);
    rules::push(env.app);
    rules::fetch_lists(env.app, true);
    env.settle();
    told(env.tables.back(), true);
  };
  list(a, true);
  EXPECT_EQ(env.tables.back(), apps + "\"" + a + "\",\"" + b + "\"]}");
  ASSERT_FALSE(env.sent.empty());
  EXPECT_EQ(env.sent.back(), R"(["a.example","b1.example","b2.example"])");
  EXPECT_EQ(env.firewall().lists.size(), 2u);
  list(a, false);
  EXPECT_EQ(env.tables.back(), apps + "\"" + b + "\"]}");
  EXPECT_EQ(env.sent.back(), R"(["b1.example","b2.example"])");
}

// A list another window joined counts as downloaded when heard: that window
// sent its names, and a download here at once would send the set again as
// this window's own, over the notice of the change.
TEST_F(Loop, AListJoinedElsewhereIsNotDownloadedHereAtOnce) {
  site.put("/a.txt", "a.example");
  const std::string a = site.url("/a.txt");
  store_file("firewall.json", R"({"catalog_updated":1700000000})");
  start("");
  filter::handle(R"({"in_force":{"rules":{"apps":{},"lists":[")" + a +
                     R"("]},"blocked":1,"uid":1501,"user":"bob","at":1700000000,"yours":false}})",
                 env.app);
  env.loop.advance_seconds(10);
  env.settle();
  ASSERT_EQ(env.firewall().lists.size(), 1u) << "the list in force is not shown";
  EXPECT_TRUE(env.sent.empty()) << "the list joined elsewhere was downloaded and sent here";
}

// A list joined or left in another window is that window's change, as a rule
// is: this window goes under its notice, named by who made it, and sends
// nothing over it on its own.
TEST_F(Loop, AListJoinedElsewhereIsAnotherWindowsChange) {
  store_file("firewall.json", R"({"catalog_updated":1700000000})");
  start();
  env.settle();
  ASSERT_THAT(env.tables, ElementsAre(R"({"apps":{}})"));
  auto told = [&](const std::string& rules, int blocked, bool yours) {
    filter::handle(R"({"in_force":{"rules":)" + rules + R"(,"blocked":)" + std::to_string(blocked) +
                       R"(,"uid":1501,"user":"bob","at":1700000000,"yours":)" + (yours ? "true" : "false") + "}}",
                   env.app);
  };
  told(env.tables.back(), 0, true);
  ASSERT_FALSE(env.app.global<filter::Filter>().overruled());
  const std::string joined = R"({"apps":{},"lists":["https://lists.example/a.txt"]})";
  told(joined, 0, false);
  EXPECT_TRUE(env.app.global<filter::Filter>().overruled()) << "the lists in force changed elsewhere";
  told(joined, 5, false);
  const auto& f = env.app.global<filter::Filter>();
  EXPECT_TRUE(f.overruled());
  ASSERT_FALSE(f.notices.empty());
  EXPECT_EQ(f.notices.back().user, "bob");
  EXPECT_EQ(f.notices.back().what, "blocklist now 5 domains");
  env.loop.advance_seconds(10);
  env.settle();
  EXPECT_EQ(env.tables.size(), 1u) << "the loop sent its own over the change";
}

// A user who only reads is shown the rules in force in place of their own,
// which stay theirs: whatever saves the record later saves their own rules.
TEST_F(Loop, AReadersOwnRulesAreKeptUnderTheRulesInForce) {
  store_file("firewall.json", R"({"rules":[{"app":"steam","allow":false,"when":"Always"}],"catalog_updated":1700000000})");
  start("");
  filter::handle(R"({"connected":true,"steers":false,"group":"wheel"})", env.app);
  filter::handle(R"({"in_force":{"rules":{"apps":{"firefox":{"any":false},"steam":{"any":false}}},"blocked":0,)"
                 R"("uid":1000,"user":"alice","at":1700000000,"yours":false}})",
                 env.app);
  EXPECT_EQ(env.firewall().rules.size(), 2u) << "the rules in force are shown";
  rules::edit_quietly(env.app, [](Firewall& fw) { fw.catalog_tried = 1; });  // a later save, as a catalog retry's
  EXPECT_THAT(Firewall::load().rules, ElementsAre(Rule::block("steam", std::nullopt, When{})));
  filter::handle(R"({"connected":true,"steers":true,"group":"wheel"})", env.app);
  filter::handle(R"({"in_force":{"rules":{"apps":{"firefox":{"any":false}}},"blocked":0}})", env.app);
  // Once they may steer, their own rules are theirs again, shown beside
  // the rules in force, which now leave theirs out.
  Rule steam = Rule::block("steam", std::nullopt, When{}), firefox = Rule::block("firefox", std::nullopt, When{});
  steam.lifted = true;
  firefox.elsewhere = true;
  EXPECT_THAT(env.firewall().rules, ElementsAre(steam, firefox));
  EXPECT_THAT(Firewall::load().rules, ElementsAre(Rule::block("steam", std::nullopt, When{})));
}

TEST(LoopEnd, TheLoopStopsWhenTheAppIsGone) {
  testkit::TempHome home;
  testkit::AppLoop loop;
  filter::ScopedSend quiet([](bool, std::string_view) {});
  rules::run(*loop.app, "http://127.0.0.1:9/mirror");
  loop.settle();
  loop.app.reset();
  loop.step(5);
  EXPECT_EQ(loop.fg.pending_timers(), 0u);
}

}  // namespace
