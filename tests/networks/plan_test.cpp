// The data plan: billing periods, free hours, the usage that counts, the cap
// ladder and steppers, the alerts and "plan.json".
#include <gtest/gtest.h>

#include "networks/plan.h"
#include "usage_fixture.h"

namespace {

using store::Pair;

// Each case gives a day, a reset day, and the expected first and last day of the billing period.
// For example, today 2024-02-29 with reset 31 gives 2024-02-28 to 2024-03-27, and reset 0 gives
// the calendar month.
TEST(BillingPeriod, FromTheResetDayAcrossShortMonthsAndYears) {
  struct Case {
    const char* today;
    uint8_t reset;
    const char* first;
    const char* last;
  } cases[] = {
      {"2024-03-10", 15, "2024-02-15", "2024-03-14"}, {"2024-03-15", 15, "2024-03-15", "2024-04-14"},
      {"2024-02-29", 31, "2024-02-28", "2024-03-27"}, {"2024-02-27", 31, "2024-01-28", "2024-02-27"},
      {"2024-01-05", 10, "2023-12-10", "2024-01-09"}, {"2024-05-01", 0, "2024-05-01", "2024-05-31"},
      {"2024-12-31", 1, "2024-12-01", "2024-12-31"},  {"2023-03-01", 29, "2023-02-28", "2023-03-27"},
  };
  for (const auto& c : cases) {
    auto p = plan::period(c.reset, *store::parse(c.today));
    EXPECT_EQ(store::key_of(p.first), c.first) << c.today << " reset " << int(c.reset);
    // p.end is one past the period's last day, hence end - 1.
    EXPECT_EQ(store::key_of(p.end - 1), c.last) << c.today << " reset " << int(c.reset);
  }
}

// A window runs from free_from up to, but not including, free_to, and it wraps past midnight when
// from is greater than to: 22 to 6 frees hours 22, 23 and 0 to 5. Equal bounds free no hour.
TEST(FreeHours, WindowsWithinADayAcrossMidnightAndNone) {
  auto free = [](uint8_t from, uint8_t to) {
    Plan p;
    p.free_from = from;
    p.free_to = to;
    std::string hours;
    for (uint32_t h = 0; h < 24; ++h) hours += plan::free_hour(p, h) ? 'F' : '.';
    return hours;
  };
  EXPECT_EQ(free(22, 6), "FFFFFF................FF");
  EXPECT_EQ(free(1, 7), ".FFFFFF.................");
  EXPECT_EQ(free(8, 8), "........................");
}

class PlanUse : public ::testing::Test, public usage_test::AppFixture {
 protected:
  Plan plan;
  // With a reset day of 15, this date puts the period at 2024-02-15 to 2024-03-14.
  void SetUp() override { today("2024-03-10"); }
  store::Day& day(const char* key) { return log().days[key]; }
};

TEST_F(PlanUse, CountsTheBillingPeriodsHoursOutsideTheFreeOnes) {
  plan.reset_day = 15;
  plan.free_from = 0;
  plan.free_to = 6;
  day("2024-02-14").hours[12] = {1000, 0};  // before the period
  day("2024-02-15").hours[12] = {3, 1};
  day("2024-02-15").hours[5] = {100, 100};  // free
  day("2024-03-10").hours[23] = {10, 20};
  // Worked total: 3+1 plus 10+20 gives 34. Feb 14 falls before the period and hour 5 falls in the
  // free window 0 to 6, so both are left out; downloads alone give 3+10 = 13.
  EXPECT_EQ(plan.used(log()), 34u);
  plan.upload_counts = false;
  EXPECT_EQ(plan.used(log()), 13u);
}

TEST_F(PlanUse, UploadsOffCountsDownloadsOnly) {
  plan.upload_counts = false;
  // These byte counts pass 32 bits, so the sum has to be kept wide.
  day("2024-03-01").hours[12] = {3'000'000'000, 1'000'000'000};
  EXPECT_EQ(plan.used(log()), 3'000'000'000u);
}

TEST_F(PlanUse, ANetworkPlanCountsOnlyThatNetworksHours) {
  plan.network = "home";
  day("2024-03-02").hours[12] = {50, 50};
  day("2024-03-02").networks["cafe"][12] = {50, 50};
  day("2024-03-03").networks["home"][1] = {7, 0};
  // Only the per-network hours under "home" count; the day's total and the cafe hours do not.
  EXPECT_EQ(plan.used(log()), 7u);
}

TEST_F(PlanUse, AlertsAt80And100PercentOncePerPeriod) {
  app.global<Plan>().cap_gb = 10;
  // The cap counts 10 × 1,000,000,000 bytes, so 80% is 8,000,000,000 and this value stays just
  // below it.
  day("2024-03-01").hours[12] = {7'999'999'999, 0};
  plan::alert(app);
  EXPECT_TRUE(notes.notices().empty());

  day("2024-03-01").hours[12] = {8'000'000'000, 0};
  plan::alert(app);
  plan::alert(app);
  EXPECT_EQ(notes.bodies(), (std::vector<std::string>{"80% of the 10 GB data cap used"}));
  // alerted records the period's first day and the level reached, which keeps a second call in the
  // same period silent; it is also written to plan.json.
  EXPECT_EQ(app.global<Plan>().alerted, (std::pair<int64_t, uint8_t>{*store::parse("2024-03-01"), 80}));
  auto saved = store::read<Plan>(store::file("plan.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->alerted.second, 80);

  day("2024-03-02").hours[12] = {2'000'000'000, 0};
  plan::alert(app);
  plan::alert(app);
  ASSERT_EQ(notes.bodies().size(), 2u);
  EXPECT_EQ(notes.bodies()[1], "Data cap of 10 GB reached");
  EXPECT_FALSE(notes.notices()[1].category);

  // The next period starts afresh.
  today("2024-04-02");
  day("2024-04-02").hours[12] = {8'500'000'000, 0};
  plan::alert(app);
  ASSERT_EQ(notes.bodies().size(), 3u);
  EXPECT_EQ(notes.bodies()[2], "80% of the 10 GB data cap used");
}

TEST_F(PlanUse, OnlyTheFullAlertWhenTheCapIsPassedAtOnce) {
  app.global<Plan>().cap_gb = 1000;
  day("2024-03-05").hours[12] = {1'000'000'000'000, 0};
  plan::alert(app);
  plan::alert(app);
  // Passing 100% at once skips the 80% notice, and 1000 GB is shown as 1 TB.
  EXPECT_EQ(notes.bodies(), (std::vector<std::string>{"Data cap of 1 TB reached"}));
}

TEST_F(PlanUse, NoPlanNoAlert) {
  // The default cap of 0 means there is no plan, so even huge usage alerts nothing.
  day("2024-03-05").hours[12] = {UINT64_MAX / 2, 0};
  plan::alert(app);
  EXPECT_TRUE(notes.notices().empty());
}

TEST_F(PlanUse, AHugeHandEditedCapDoesNotWrap) {
  // cap × 100,000,000,000 is far beyond 64 bits; usage far below the cap.
  app.global<Plan>().cap_gb = 4'000'000'000;
  day("2024-03-05").hours[12] = {1'000'000'000'000, 0};
  plan::alert(app);
  EXPECT_TRUE(notes.notices().empty());
  // 3.3e18 plus 1e12 bytes is over 80% of 4e18 but under all of it, so only the 80% alert fires.
  day("2024-03-05").hours[13] = {3'300'000'000'000'000'000, 0};
  plan::alert(app);
  EXPECT_EQ(notes.bodies(), (std::vector<std::string>{"80% of the 4 EB data cap used"}));
}

TEST(CapLadder, StepsAlongTheLadderWithoutWrapping) {
  struct Case {
    uint32_t cap;
    int32_t step;
    uint32_t next;
  } cases[] = {{0, -1, 0}, {0, 1, 1}, {2000, 1, 2000}, {1000, 1, 2000}, {7, 1, 15},
               {7, -1, 5}, {10, 1, 15}, {5000, 1, 1}, {5000, -1, 0}};
  for (const auto& c : cases) {
    Plan p;
    p.cap_gb = c.cap;
    p.alerted = {5, 80};
    p.step_cap(c.step);
    EXPECT_EQ(p.cap_gb, c.next) << c.cap << " " << c.step;
    // alerted is reset only when the cap actually changes.
    EXPECT_EQ(p.alerted, (c.next == c.cap ? std::pair<int64_t, uint8_t>{5, 80} : std::pair<int64_t, uint8_t>{0, 0}));
  }
}

TEST(Steppers, WrapAtBothEndsEvenFromStoredValuesOutOfRange) {
  Plan p;
  auto reset = [&](uint8_t from, int32_t step) {
    p.reset_day = from;
    p.step_reset_day(step);
    return int(p.reset_day);
  };
  EXPECT_EQ(reset(28, 1), 1);
  EXPECT_EQ(reset(1, -1), 28);
  // A stored 0 is treated as if it were 28, so stepping down gives 27.
  EXPECT_EQ(reset(0, -1), 27);
  EXPECT_EQ(reset(0, 1), 1);
  EXPECT_EQ(reset(255, 1), 4);  // (255 − 1 + 1) mod 28 + 1
  p.free_from = 0;
  p.step_free_from(-1);
  EXPECT_EQ(p.free_from, 23);
  p.free_to = 23;
  p.step_free_to(1);
  EXPECT_EQ(p.free_to, 0);
  p.free_to = 200;
  p.step_free_to(-1);
  // Out-of-range hours wrap modulo 24 after the step: 200 − 1 = 199, and 199 mod 24 = 7.
  EXPECT_EQ(p.free_to, 199 % 24);
  EXPECT_EQ(p.alerted, (std::pair<int64_t, uint8_t>{0, 0}));
}

TEST(Steppers, NetworkGoesThroughAllNetworksThenTheNamedOnesInKeyOrder) {
  Networks named;
  named.map["b-key"];
  named.map["a-key"];
  Plan p;
  std::vector<std::optional<std::string>> seen;
  for (int i = 0; i < 4; ++i) {
    p.step_network(named, 1);
    seen.push_back(p.network);
  }
  // The order is none, then the named keys sorted ("a-key" before "b-key"), then back to none.
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"a-key", "b-key", std::nullopt, "a-key"}));
  p.network = std::nullopt;
  p.step_network(named, -1);
  EXPECT_EQ(p.network, "b-key");
  p.network = "forgotten";  // not named any more: counts as the first choice
  p.step_network(named, 1);
  EXPECT_EQ(p.network, "a-key");
}

TEST(PlanFile, DefaultsKeyOrderAndStrictValues) {
  testkit::TempHome home;
  // With no file in the temporary home, load returns the defaults.
  EXPECT_EQ(Plan::load(), Plan{});
  auto empty = store::from_json<Plan>("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->upload_counts);
  EXPECT_EQ(empty->reset_day, 1);

  Plan p;
  p.cap_gb = 50;
  p.network = "a4:2b";
  p.alerted = {19800, 100};
  EXPECT_EQ(*store::to_json(p),
            R"({"cap_gb":50,"upload_counts":true,"free_from":0,"free_to":0,"reset_day":1,)"
            R"("network":"a4:2b","alerted":[19800,100]})");
  EXPECT_EQ(*store::from_json<Plan>(*store::to_json(p)), p);
  // A null network reads as none, and unknown keys such as "other" are ignored.
  EXPECT_EQ(store::from_json<Plan>(R"({"network":null,"other":[1]})")->network, std::nullopt);

  // Each string is rejected: out-of-range numbers, an alerted pair of the wrong length or range, a
  // duplicated key, or a network of the wrong type.
  for (const char* bad : {R"({"cap_gb":-1})", R"({"free_from":256})", R"({"alerted":[1]})", R"({"alerted":[1,2,3]})",
                          R"({"alerted":[1,300]})", R"({"reset_day":1,"reset_day":2})", R"({"network":5})"})
    EXPECT_FALSE(store::from_json<Plan>(bad)) << bad;
}

TEST(PlanFile, EditAppliesSavesAndNotifies) {
  usage_test::Clocked at;
  testkit::TempHome home;
  fw::Background bg{1};
  fw::App app{at.loop, bg};
  int seen = 0;
  auto sub = app.observe_global<Plan>([&](fw::App&) { ++seen; });
  // A single edit changes the plan, notifies observers once, and saves it so that load sees the
  // new cap.
  plan::edit(app, [](Plan& p) { p.step_cap(1); });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(app.global<Plan>().cap_gb, 1u);
  EXPECT_EQ(Plan::load().cap_gb, 1u);
}

}  // namespace
