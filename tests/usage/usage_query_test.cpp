// Usage queries: usage lists and their order, ranges of days, derived logs,
// the busiest day.
#include <gtest/gtest.h>

#include "usage/rooms.h"
#include "usage_fixture.h"

namespace {

using store::Day;
using store::Log;
using store::Pair;
using store::UsageList;

// Builds a Day whose only filled field is apps; a repeated name keeps its last pair.
Day with_apps(std::initializer_list<std::pair<const char*, Pair>> apps) {
  Day d;
  for (const auto& [name, p] : apps) d.apps[name] = p;
  return d;
}

// Lists sort by the pair's sum, largest first; equal sums sort by raw bytes, so "Safari" precedes
// "curl" and "Zoom" precedes "apple" (capitals sort low), and "Mail" precedes "Mailbox" as a
// prefix. A zero-sum app such as "idle" is dropped.
TEST(UsageOrder, LargerSumFirstThenNamesByteByByte) {
  Day d = with_apps({{"apple", {5, 0}}, {"Zoom", {2, 3}}, {"Mailbox", {1, 0}}, {"Mail", {0, 1}},
                     {"curl", {9, 9}}, {"Safari", {9, 9}}, {"idle", {0, 0}}});
  const Day* one[] = {&d};
  UsageList expected = {{"Safari", {9, 9}}, {"curl", {9, 9}}, {"Zoom", {2, 3}}, {"apple", {5, 0}},
                        {"Mail", {0, 1}},   {"Mailbox", {1, 0}}};
  EXPECT_EQ(store::apps(one), expected);
}

// Pairs add field by field across days: a is {1,2}+{10,0}={11,2}. A null pointer counts as a day
// with no record. The all-zero b is dropped. A set with no records, or no days at all, gives an
// empty list.
TEST(UsageLists, AppsSumOverTheSetAndSkipAbsentDays) {
  Day mon = with_apps({{"a", {1, 2}}, {"b", {0, 0}}});
  Day tue = with_apps({{"a", {10, 0}}, {"b", {0, 0}}});
  const Day* set[] = {&mon, nullptr, &tue};
  EXPECT_EQ(store::apps(set), (UsageList{{"a", {11, 2}}}));
  const Day* absent[] = {nullptr};
  EXPECT_TRUE(store::apps(absent).empty());
  EXPECT_TRUE(store::apps({}).empty());
}

// Unlike apps, hosts stay listed at {0,0}. Only the named app's hosts count, so y.com is 4+1=5. An
// app with no hosts gives an empty list.
TEST(UsageLists, HostsKeepZeroTotals) {
  Day d;
  d.hosts["a"]["z.com"] = {0, 0};
  d.hosts["a"]["y.com"] = {4, 0};
  d.hosts["b"]["x.com"] = {9, 9};
  Day e;
  e.hosts["a"]["y.com"] = {1, 0};
  const Day* set[] = {&d, &e};
  EXPECT_EQ(store::hosts(set, "a"), (UsageList{{"y.com", {5, 0}}, {"z.com", {0, 0}}}));
  EXPECT_TRUE(store::hosts(set, "c").empty());
}

// A host is guessed only if no day in the set reports it unmarked. On Tuesday g.com is reported
// without the mark, so the two-day set has no guessed hosts. A mark on a host no day reports never
// makes it guessed.
TEST(UsageLists, GuessedHostsAreThoseNeverConfirmedInTheSet) {
  Day mon, tue;
  mon.hosts["a"]["g.com"] = {1, 0};
  mon.hosts["a"]["sure.com"] = {1, 0};
  mon.guessed.insert(fw::Name("a"), fw::Name("g.com"));
  mon.guessed.insert(fw::Name("a"), fw::Name("only-marked.com"));  // not counted that day: not looked at
  tue.hosts["a"]["g.com"] = {1, 0};            // reported, unguessed
  const Day* both[] = {&mon, &tue};
  const Day* monday[] = {&mon};
  EXPECT_TRUE(store::guessed(both, "a").empty());
  EXPECT_EQ(store::guessed(monday, "a"), (std::set<std::string>{"g.com"}));
}

// Each network's pair is the sum of its hourly pairs: home is {1,1}+{2,2}={3,3}. A network with no
// hours is dropped. Names that appear only in net_apps are not listed.
TEST(UsageLists, NetworksComeFromTheHourlyPairs) {
  Day d;
  d.networks["home"][1] = {1, 1};
  d.networks["home"][2] = {2, 2};
  d.networks["cafe"][0] = {10, 0};
  d.networks["idle"];
  d.net_apps["other"]["a"] = {100, 100};
  const Day* one[] = {&d};
  EXPECT_EQ(Log::networks(one), (UsageList{{"cafe", {10, 0}}, {"home", {3, 3}}}));
}

// Each test starts with the clock set to 2024-03-01, so ranges count back from that day.
class Ranges : public ::testing::Test {
 protected:
  usage_test::Clocked at;
  Log log;
  void SetUp() override { at.today("2024-03-01"); }
};

// last(n) returns n consecutive keys, oldest first, ending today; it crosses the leap day here. A
// day with no record pairs with nullptr. A recorded day pairs with a pointer into log.days itself.
TEST_F(Ranges, LastGivesNDaysEndingTodayWithOrWithoutRecords) {
  log.days["2024-02-28"] = usage_test::day_of({1, 0});
  log.days["2024-03-01"] = usage_test::day_of({2, 0});
  auto three = log.last(3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].first, "2024-02-28");
  EXPECT_EQ(three[0].second, &log.days.at("2024-02-28"));
  EXPECT_EQ(three[1].first, "2024-02-29");
  EXPECT_EQ(three[1].second, nullptr);
  EXPECT_EQ(three[2].first, "2024-03-01");
  auto one = log.last(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, "2024-03-01");
  Log empty;
  auto thirty = empty.last(30);
  EXPECT_EQ(thirty.size(), 30u);
  for (const auto& [key, day] : thirty) EXPECT_EQ(day, nullptr);
}

// Only keys in the asked month are returned: the neighbouring 04-30 and 06-01 are left out.
TEST_F(Ranges, DaysInVisitsOnlyTheMonth) {
  for (const char* key : {"2024-04-30", "2024-05-01", "2024-05-17", "2024-05-31", "2024-06-01"})
    log.days[key] = usage_test::day_of({1, 0});
  std::vector<std::string> keys;
  for (const auto& [key, day] : log.days_in("2024-05")) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"2024-05-01", "2024-05-17", "2024-05-31"}));
  EXPECT_TRUE(log.days_in("2023-05").empty());
}

// The derived day's total is the network's hours added together, {3,4}+{1,1}={4,5}. Its apps come
// from that network's net_apps. Hosts, blocked and guessed are left empty. A day with no hours on
// the network is dropped, and a network no day has yields an empty map.
TEST(DerivedLogs, OnlyKeepsTheNetworksHoursAndApps) {
  Log log;
  Day d = usage_test::day_of({999, 999});
  d.apps["a"] = {50, 50};
  d.networks["home"][4] = {3, 4};
  d.networks["home"][5] = {1, 1};
  d.net_apps["home"]["a"] = {2, 2};
  d.hosts["a"]["x.com"] = {1, 1};
  d.blocked["a"] = 3;
  log.days["2024-05-01"] = d;
  Day elsewhere;
  elsewhere.net_apps["home"]["a"] = {1, 1};  // apps without hours on the network: left out
  log.days["2024-05-02"] = elsewhere;

  store::Days only = log.only("home");
  ASSERT_EQ(only.size(), 1u);
  const Day& o = only.at("2024-05-01");
  EXPECT_EQ(o.total, (Pair{4, 5}));
  EXPECT_EQ(o.hours[4], (Pair{3, 4}));
  EXPECT_EQ(o.apps, *d.net_apps.get("home"));
  EXPECT_EQ(o.networks.size(), 1u);
  EXPECT_EQ(*o.networks.get("home"), *d.networks.get("home"));
  EXPECT_TRUE(o.net_apps.empty() && o.hosts.empty() && o.blocked.empty() && o.guessed.empty());
  EXPECT_TRUE(log.only("cafe").empty());
}

// one_way(true) keeps the first field of each pair and zeroes the second. An entry that becomes
// {0,0} stays, and a day with no data stays too, so both days remain. Hosts are not carried over.
TEST(DerivedLogs, OneWayKeepsOneSideOfEveryPairAndEveryEntry) {
  Log log;
  Day d;
  d.total = {10, 20};
  d.hours[0] = {1, 2};
  d.apps["up-only"] = {0, 5};
  d.apps["both"] = {3, 4};
  d.networks["home"][0] = {1, 2};
  d.hosts["both"]["x.com"] = {1, 1};
  log.days["2024-05-01"] = d;
  log.days["2024-05-02"] = Day{};

  store::Days down = log.one_way(true);
  ASSERT_EQ(down.size(), 2u);
  const Day& o = down.at("2024-05-01");
  EXPECT_EQ(o.total, (Pair{10, 0}));
  EXPECT_EQ(o.hours[0], (Pair{1, 0}));
  EXPECT_EQ(*o.apps.get("up-only"), (Pair{0, 0}));
  EXPECT_EQ(*o.apps.get("both"), (Pair{3, 0}));
  EXPECT_EQ((*o.networks.get("home"))[0], (Pair{1, 0}));
  EXPECT_TRUE(o.hosts.empty());

  store::Days up = log.one_way(false);
  const Day& u = up.at("2024-05-01");
  EXPECT_EQ(u.total, (Pair{0, 20}));
  EXPECT_EQ(*u.apps.get("both"), (Pair{0, 4}));
}

// 05-01 and 05-03 both sum to 10, and the later key wins. Days that all sum to zero, or no days at
// all, give nullopt.
TEST(Peak, TheBusiestDayWithTheLaterOneOnTies) {
  store::Days days;
  days["2024-05-01"] = usage_test::day_of({5, 5});
  days["2024-05-02"] = usage_test::day_of({0, 0});
  days["2024-05-03"] = usage_test::day_of({10, 0});
  EXPECT_EQ(rooms::peak(days), (std::pair<std::string, uint64_t>{"2024-05-03", 10}));

  store::Days zero;
  zero["2024-05-01"] = Day{};
  EXPECT_EQ(rooms::peak(zero), std::nullopt);
  EXPECT_EQ(rooms::peak(store::Days{}), std::nullopt);

  Log log;
  log.days = days;
  // Rewriting 05-03 to sum 2 leaves 05-01 as the only day summing to 10 in May's range.
  log.days["2024-05-03"] = usage_test::day_of({1, 1});
  EXPECT_EQ(rooms::peak(log.days_in("2024-05")), (std::pair<std::string, uint64_t>{"2024-05-01", 10}));
}

}  // namespace
