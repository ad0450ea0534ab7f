// Rule conditions against the current moment, and the rules table push.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "networks/plan.h"
#include "firewall/rules.h"
#include "rules_test_support.h"
#include "testkit.h"
#include "live/watch.h"

namespace {

using rules_test::AppOnLoop;
using testing::ElementsAre;

constexpr int64_t MIDNIGHT = 1699920000;  // 2023-11-14 00:00 UTC
// Decimal megabytes, the unit the day amounts below are written in.
constexpr uint64_t MB = 1'000'000;

// A host of nullopt makes an app-wide rule; when defaults to Always, and until defaults to no
// expiry.
Rule rule(std::string app, std::optional<std::string> host, bool allow, When when = {},
          std::optional<int64_t> until = std::nullopt) {
  return Rule{std::move(app), std::move(host), allow, std::move(when), until};
}

// ---------------------------------------------------------------- conditions

struct Holds {
  // The case name, also used as the generated test name by the suite below.
  const char* name;
  When when;
  Now now;
  bool want;
};

// Mail: 10 MB in its own entry, 12 MB over its hosts. Music: 5 MB, no hosts.
const store::Day& today() {
  // Built once on first call; the Now values below keep a pointer to it, so it must outlive them.
  static const store::Day day = [] {
    store::Day d;
    d.apps["Mail"] = {6 * MB, 4 * MB};
    d.apps["Music"] = {5 * MB, 0};
    d.hosts["Mail"]["a.example"] = {7 * MB, 0};
    d.hosts["Mail"]["b.example"] = {0, 5 * MB};
    return d;
  }();
  return day;
}

// Now's fields in order: network key, metered, paid hours, today's day, plan percent, unix time.
// Each helper sets one of them.
Now on(std::optional<std::string> network) { return Now{std::move(network), false, false, nullptr, 0, 0}; }
Now with_day() { return Now{std::nullopt, false, false, &today(), 0, 0}; }
Now at_percent(uint8_t p) { return Now{std::nullopt, false, false, nullptr, p, 0}; }

class ConditionHolds : public testing::TestWithParam<Holds> {};

// Every case asks about Mail, whose figures today() supplies.
TEST_P(ConditionHolds, ForMail) { EXPECT_EQ(GetParam().when.holds("Mail", GetParam().now), GetParam().want); }

// Network keys match exactly, case included. OverToday never holds without a day, even at 0. With
// a day it holds when the larger of Mail's own total (10 MB) and its host total (12 MB) reaches
// the amount. PlanOver holds when the percent is at least the threshold, so 0 holds with no plan
// and 255 holds at the clamp.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ConditionHolds,
    testing::Values(Holds{"Always", {}, Now{}, true},
                    Holds{"NetworkWithoutNetwork", {When::Network{"aa"}}, on(std::nullopt), false},
                    Holds{"NetworkSameKey", {When::Network{"aa"}}, on("aa"), true},
                    Holds{"NetworkOtherKey", {When::Network{"aa"}}, on("AA"), false},
                    Holds{"MeteredOff", {When::Metered{}}, Now{}, false},
                    Holds{"MeteredOn", {When::Metered{}}, Now{{}, true, false, nullptr, 0, 0}, true},
                    Holds{"PaidHoursOff", {When::PaidHours{}}, Now{}, false},
                    Holds{"PaidHoursOn", {When::PaidHours{}}, Now{{}, false, true, nullptr, 0, 0}, true},
                    Holds{"OverTodayZeroBeforeTheDay", {When::OverToday{0}}, Now{}, false},
                    Holds{"OverTodayZeroOnceTheDayExists", {When::OverToday{0}}, with_day(), true},
                    Holds{"OverTodayHostsSumIsLarger", {When::OverToday{11 * MB}}, with_day(), true},
                    Holds{"OverTodayAtTheHostsSum", {When::OverToday{12 * MB}}, with_day(), true},
                    Holds{"OverTodayAboveBothSums", {When::OverToday{12 * MB + 1}}, with_day(), false},
                    Holds{"PlanOverZeroWithoutPlan", {When::PlanOver{0}}, at_percent(0), true},
                    Holds{"PlanOverOneWithoutPlan", {When::PlanOver{1}}, at_percent(0), false},
                    Holds{"PlanOverAtThePercent", {When::PlanOver{80}}, at_percent(80), true},
                    Holds{"PlanOverBelowThePercent", {When::PlanOver{81}}, at_percent(80), false},
                    Holds{"PlanOverAtTheClamp", {When::PlanOver{255}}, at_percent(255), true}),
    [](const auto& info) { return info.param.name; });

TEST(Conditions, OverTodayCountsTheAppsOwnEntryWithoutHosts) {
  // Music has no hosts, so its own 5 MB decides: 5 MB holds and one byte more does not.
  EXPECT_TRUE(When{When::OverToday{5 * MB}}.holds("Music", with_day()));
  EXPECT_FALSE(When{When::OverToday{5 * MB + 1}}.holds("Music", with_day()));
  // An app missing from the day has used nothing, so even 1 byte is not reached.
  EXPECT_FALSE(When{When::OverToday{1}}.holds("Zoom", with_day()));
}

TEST(Conditions, ExpiryIsStrictAndAllowedIgnoresIt) {
  Now now{std::nullopt, false, false, nullptr, 0, 1000};
  Firewall fw;
  fw.rules = {rule("Mail", std::nullopt, false, {}, 1000), rule("Mail", std::nullopt, true, {}, 1000)};
  // A rule stops being in force when unix reaches until: at 1000 with until 1000 it is already
  // out.
  EXPECT_FALSE(fw.rules[0].in_force(now));
  EXPECT_FALSE(fw.holds_block("Mail", std::nullopt, now));
  // allowed looks at the rules without a moment, so an expired allow still counts.
  EXPECT_TRUE(fw.allowed("Mail", std::nullopt));  // until a push removes it
  now.unix = 999;
  // One second before until, the deny holds again.
  EXPECT_TRUE(fw.holds_block("Mail", std::nullopt, now));
}

TEST(Conditions, BlockAndAllowQueriesKeepAppWideAndHostApart) {
  Now now;
  Firewall fw;
  fw.rules = {rule("Mail", std::nullopt, false), rule("Music", "h.example", false), rule("Zoom", "h.example", true)};
  EXPECT_TRUE(fw.holds_block("Mail", std::nullopt, now));
  // An app-wide deny is not a block on one host, and the Music lines show a host deny is not an
  // app-wide block.
  EXPECT_FALSE(fw.holds_block("Mail", "h.example", now));
  EXPECT_FALSE(fw.holds_block("Music", std::nullopt, now));
  EXPECT_TRUE(fw.holds_block("Music", "h.example", now));
  // App names match exactly, so "music" is a different app.
  EXPECT_FALSE(fw.holds_block("music", "h.example", now));
  EXPECT_TRUE(fw.allowed("Zoom", "h.example"));
  EXPECT_FALSE(fw.allowed("Zoom", std::nullopt));
  EXPECT_FALSE(fw.allowed("Music", "h.example"));  // a deny is not an allow
  // A deny whose condition does not hold is not a block in force.
  fw.rules = {rule("Mail", std::nullopt, false, {When::Metered{}})};
  EXPECT_FALSE(fw.holds_block("Mail", std::nullopt, now));
}

// ---------------------------------------------------------------- the current moment

class Context : public testing::Test {
 protected:
  // Half past each hour, away from the hour's edges.
  void at_hour(int h) { env.loop.manual_clock().set_wall(MIDNIGHT + h * 3600 + 1800); }
  // Built fresh from the app's globals on each call, so changes show up at once.
  Now now() { return rules::build_now(env.app); }

  // Local hours and dates are read in UTC; declared before env so the zone is set first.
  testkit::ScopedTz utc{"UTC"};
  AppOnLoop env;
};

TEST_F(Context, NetworkAndItsMeteredFlag) {
  EXPECT_EQ(now().network, std::nullopt);
  EXPECT_FALSE(now().metered);
  env.app.global<Networks>().map["aa"] = Network{"Home", "Wi-Fi", true};
  // Metered comes from the current network's entry; a metered network that is not current does not
  // count.
  EXPECT_FALSE(now().metered);  // known, but not current
  env.app.set_global(Current{"aa"});
  EXPECT_EQ(now().network, "aa");
  EXPECT_TRUE(now().metered);
  env.app.set_global(Current{"bb"});  // not in Networks
  EXPECT_EQ(now().network, "bb");
  // An unknown current key is still reported, but with no entry it is not metered.
  EXPECT_FALSE(now().metered);
}

TEST_F(Context, PaidOutsideTheFreeHours) {
  // One character per hour: P where build_now says paid, a dot where free.
  auto paid_hours = [&] {
    std::string out;
    for (int h = 0; h < 24; ++h) {
      at_hour(h);
      out += now().paid ? 'P' : '.';
    }
    return out;
  };
  EXPECT_EQ(paid_hours(), std::string(24, 'P'));  // 0 to 0: no free hours
  env.app.global<Plan>().free_from = 22;
  env.app.global<Plan>().free_to = 6;
  // Free hours run from free_from up to, but not including, free_to, wrapping past midnight: 22,
  // 23 and 0 to 5 are free.
  EXPECT_EQ(paid_hours(), "......PPPPPPPPPPPPPPPP..");
  env.app.global<Plan>().free_from = 1;
  env.app.global<Plan>().free_to = 3;
  // From 1 to 3 means hours 1 and 2.
  EXPECT_EQ(paid_hours(), "P..PPPPPPPPPPPPPPPPPPPPP");
  env.app.global<Plan>().free_to = 1;
  // Equal start and end give no free hours at all.
  EXPECT_EQ(paid_hours(), std::string(24, 'P'));
}

TEST_F(Context, TodaysDayAndTheTime) {
  EXPECT_EQ(now().day, nullptr);
  env.app.global<store::Log>().days["2023-11-13"].apps["Mail"] = {1, 1};
  // Only the entry keyed by today's local date counts.
  EXPECT_EQ(now().day, nullptr);  // yesterday is not today
  const store::Day& day = env.app.global<store::Log>().days["2023-11-14"];
  // A pointer to the log's own entry, not a copy.
  EXPECT_EQ(now().day, &day);
  // The loop's clock, 80000 s after MIDNIGHT.
  EXPECT_EQ(now().unix, 1700000000);
}

TEST_F(Context, PlanPercentInWholePercentClampedAt255) {
  auto& hours = env.app.global<store::Log>().days["2023-11-14"].hours;
  // Today's hourly totals, 1.999 GB over both numbers together.
  hours[10] = {1'500'000'000, 499'000'000};
  EXPECT_EQ(now().percent, 0);  // no plan
  env.app.global<Plan>().cap_gb = 2;
  // With a 2 GB cap both numbers count: 1.999e9 × 100 / 2e9 = 99.95, floored to 99.
  EXPECT_EQ(now().percent, 99);  // 1.999 of 2 GB rounds down
  hours[11] = {1'000'000, 0};
  // 2.000e9 of 2e9 is exactly 100.
  EXPECT_EQ(now().percent, 100);
  hours[12] = {4'000'000'000, 0};
  // 6.001 GB of 2 GB is 300 %, reported as 255.
  EXPECT_EQ(now().percent, 255);  // 300 %
  env.app.global<Plan>().upload_counts = false;
  // upload_counts false drops the second number of each pair. The first numbers alone are 5.501
  // GB, 275 %, still clamped.
  EXPECT_EQ(now().percent, 255);
  // Used × 100 past 2^64 bytes still divides right: 1.8e19 / 4e18 = 4 %.
  hours = {};
  // 184467440737095517 × 100 is 18446744073709551700, which is 84 more than 2^64.
  hours[0] = {184'467'440'737'095'517, 0};
  env.app.global<Plan>().cap_gb = 4'000'000'000u;
  EXPECT_EQ(now().percent, 4);
}

TEST_F(Context, WithNowHandsAFreshMomentToTheCaller) {
  env.app.set_global(Current{"aa"});
  // with_now builds a moment and returns whatever the callback returns.
  auto seen = rules::with_now(env.app, [](const Now& n) { return n.network.value_or("") + "@" + std::to_string(n.unix); });
  EXPECT_EQ(seen, "aa@1700000000");
}

// ---------------------------------------------------------------- push

class Push : public Context {
 protected:
  // Replaces the rules directly, without saving or pushing.
  void set_rules(std::vector<Rule> list) { env.app.global<Firewall>().rules = std::move(list); }
  // push builds the table for the current moment and sends it only if the text changed.
  void push() { rules::push(env.app); }
};

TEST_F(Push, SendsOnlyWhenTheTextChanged) {
  int notified = 0;
  auto sub = env.app.observe_global<Firewall>([&](fw::App&) { ++notified; });
  push();
  // Same text as last time, so nothing is sent and observers hear nothing.
  push();
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{}})"));
  // The sent text is kept for the next comparison.
  EXPECT_EQ(env.firewall().last_pushed, R"({"apps":{}})");
  EXPECT_EQ(notified, 1);
  // No rule expired, so push had nothing to save.
  EXPECT_FALSE(std::filesystem::exists(store::file("firewall.json")));  // nothing expired, nothing saved
  set_rules({rule("Mail", std::nullopt, false)});
  push();
  push();
  // The new rule changes the text, so it is sent once; the repeated push again sends nothing.
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{}})", R"({"apps":{"Mail":{"any":false,"hosts":{}}}})"));
}

TEST_F(Push, ConditionsDecideWhatIsInTheTable) {
  // Only cell is known, and it is metered; home and office have no entries.
  env.app.global<Networks>().map["cell"] = Network{"Phone", "iPhone", true};
  set_rules({rule("Mail", std::nullopt, true), rule("Mail", std::nullopt, false, {When::Metered{}}),
             rule("Zoom", std::nullopt, false, {When::Network{"office"}}), rule("Web", "t.example", false),
             rule("Web", "t.example", true, {When::Metered{}})});
  env.app.set_global(Current{"cell"});
  push();
  env.app.set_global(Current{"home"});
  push();
  env.app.set_global(Current{"office"});
  push();
  // On cell the metered deny holds and beats Mail's allow; elsewhere only the allow remains. Web's
  // host deny holds everywhere and beats its metered allow. Zoom appears only on office. An app
  // with only host rules carries no any key.
  EXPECT_THAT(env.tables,
              ElementsAre(R"({"apps":{"Mail":{"any":false,"hosts":{}},"Web":{"hosts":{"t.example":false}}}})",
                          R"({"apps":{"Mail":{"any":true,"hosts":{}},"Web":{"hosts":{"t.example":false}}}})",
                          R"({"apps":{"Mail":{"any":true,"hosts":{}},"Web":{"hosts":{"t.example":false}},)"
                          R"("Zoom":{"any":false,"hosts":{}}}})"));
}

TEST_F(Push, KnownAndGrayPresence) {
  // gray is sent even while asking is off.
  env.app.global<Firewall>().gray = {"com.apple.curl"};
  push();
  env.app.set_global(Known{});
  env.app.global<Known>().add({"Music", "Mail"});
  // Turning asking on pushes at once; known holds the two added apps plus one more name, sorted by
  // bytes.
  rules::set_ask(env.app, true);
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{},"gray":["com.apple.curl"]})",
                                      R"({"apps":{},"known":["Mail","Music","Purlow"],"gray":["com.apple.curl"]})"));
}

TEST_F(Push, ATemporaryRuleLeavesTableAndFileAtItsExpiry) {
  // Mail's deny expires 10 s after the start time.
  set_rules({rule("Mail", std::nullopt, false, {}, 1700000010), rule("Music", std::nullopt, false)});
  push();
  env.loop.advance_seconds(9);
  push();
  // At 9 s the table is unchanged, so it is not resent.
  EXPECT_EQ(env.tables.size(), 1u);
  EXPECT_THAT(env.tables[0], testing::HasSubstr("Mail"));
  env.loop.advance_seconds(1);  // exactly at `until`
  push();
  EXPECT_THAT(env.tables, ElementsAre(env.tables[0], R"({"apps":{"Music":{"any":false,"hosts":{}}}})"));
  // The expired rule is also removed from the record, and the record is saved.
  EXPECT_THAT(env.firewall().rules, ElementsAre(rule("Music", std::nullopt, false)));
  auto saved = store::read<Firewall>(store::file("firewall.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->rules, env.firewall().rules);
}

TEST_F(Push, DailyAmountAndPlanShareTakeEffectWhenCrossed) {
  // A 1 GB cap, so 50 % is 500 MB.
  env.app.global<Plan>().cap_gb = 1;
  set_rules({rule("Mail", std::nullopt, false, {When::OverToday{100 * MB}}),
             rule("Music", std::nullopt, false, {When::PlanOver{50}})});
  // No day yet, so neither condition holds.
  push();
  auto& day = env.app.global<store::Log>().days["2023-11-14"];
  day.apps["Mail"] = {100 * MB, 0};
  // Mail's own 100 MB reaches its amount; the plan is at 100 MB, 10 %.
  day.hours[3] = {100 * MB, 0};
  push();
  // 500 MB of 1 GB is 50 %, reaching Music's threshold.
  day.hours[4] = {400 * MB, 0};
  push();
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{}})", R"({"apps":{"Mail":{"any":false,"hosts":{}}}})",
                                      R"({"apps":{"Mail":{"any":false,"hosts":{}},"Music":{"any":false,"hosts":{}}}})"));
}

TEST(PushOffline, AFailedSaveStillSendsTheNewTable) {
  AppOnLoop env;
  // Mail's deny expired at 1, long before the clock, so push removes it and must save.
  env.app.global<Firewall>().rules = {rule("Mail", std::nullopt, false, {}, 1), rule("Zoom", std::nullopt, false)};
  // A directory where the file should be makes the save fail.
  std::filesystem::create_directories(store::file("firewall.json"));  // a folder in the file's place
  testkit::CaptureStderr err;
  rules::push(env.app);
  EXPECT_THAT(err.take(), testing::HasSubstr("Purlow: saving"));
  // The table still goes out, without the expired rule.
  EXPECT_THAT(env.tables, ElementsAre(R"({"apps":{"Zoom":{"any":false,"hosts":{}}}})"));
}

}  // namespace
