// Traffic alerts: new apps, upload spikes, sustained traffic, unusual activity.
#include <gtest/gtest.h>

#include "firewall/filter.h"
#include "usage/settings.h"
#include "usage_fixture.h"
#include "live/watch.h"

namespace {

using store::Day;

// Every test runs with today fixed at 2024-05-20, so `store::date(ago)` and the dates the tests
// expect count back from that day.
class Watch : public ::testing::Test, public usage_test::AppFixture {
 protected:
  void SetUp() override { today("2024-05-20"); }

  // A logged day `ago` days before today with these apps' uploads.
  void uploads(int64_t ago, std::initializer_list<std::pair<const char*, uint64_t>> apps) {
    // `operator[]` creates the day if it is missing, so `uploads(ago, {})` only marks a day as
    // logged. Each app gets zero in the first field and `up` in the second, its upload.
    Day& d = log().days[store::date(ago)];
    for (const auto& [name, up] : apps) d.apps[name] = {0, up};
  }
  // Per the tests below, while the filter is on, notices carry the "app" category and the app's
  // name.
  void filter_on() { app.global<filter::Filter>().state = filter::FilterState::On; }
};

TEST_F(Watch, KnownTakesEachAppsEarliestDay) {
  log().days["2024-05-02"].apps["b"] = {0, 0};
  log().days["2024-05-01"].apps["a"] = {1, 0};
  log().days["2024-05-03"].apps["a"] = {1, 0};
  Known known(log());
  // The days are inserted out of date order, yet each app keeps its earliest date: "a" keeps
  // 2024-05-01, not 2024-05-03.
  EXPECT_EQ(known.first_seen, (std::unordered_map<std::string, std::string>{{"a", "2024-05-01"}, {"b", "2024-05-02"}}));
  // `add` returns only names not yet known, once each, in first-seen order: "a" is already known
  // and the second "c" is dropped. Each new name is dated today.
  EXPECT_EQ(known.add({"c", "a", "d", "c"}), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(known.first_seen.at("c"), "2024-05-20");
}

TEST_F(Watch, NewAppsAreAnnouncedOnlyFromTheThirdLoggedDay) {
  uploads(1, {});
  uploads(0, {});
  // With only two logged days, the app is recorded but no notice goes out.
  watch::new_apps(app, {"First"});
  EXPECT_TRUE(app.global<Known>().first_seen.count("First"));
  EXPECT_TRUE(notes.notices().empty());

  uploads(2, {});
  // The third logged day enables announcements. "First" is already known from the silent call, so
  // only the two new names are told.
  watch::new_apps(app, {"First", "Second", "Third"});
  EXPECT_EQ(notes.bodies(), (std::vector<std::string>{"Second used the network for the first time",
                                                      "Third used the network for the first time"}));
  EXPECT_FALSE(notes.notices()[0].category);
}

TEST_F(Watch, NewAppsCarryTheirActionsOnlyWhileTheFilterIsOn) {
  for (int ago : {0, 1, 2}) uploads(ago, {});
  filter_on();
  watch::new_apps(app, {"Zed"});
  ASSERT_EQ(notes.notices().size(), 1u);
  EXPECT_EQ(notes.notices()[0].category, "app");
  EXPECT_EQ(notes.notices()[0].app, "Zed");
}

TEST_F(Watch, WithTheSwitchOffAppsAreRecordedSilentlyForGood) {
  for (int ago : {0, 1, 2}) uploads(ago, {});
  // With the switch off, the app is still added to `Known`. Turning the switch back on does not
  // announce it later.
  app.global<Prefs>().new_apps = false;
  watch::new_apps(app, {"Quiet"});
  app.global<Prefs>().new_apps = true;
  watch::new_apps(app, {"Quiet"});
  EXPECT_TRUE(app.global<Known>().first_seen.count("Quiet"));
  EXPECT_TRUE(notes.notices().empty());
}

TEST_F(Watch, SpikeThresholds) {
  struct Case {
    uint64_t today;
    std::vector<uint64_t> before;  // uploads of the days 1, 2, … before today
    bool spikes;
    uint64_t average;
  } cases[] = {
      {50'000'000, {0}, false, 0},                  // exactly 50 MB never spikes
      {50'000'001, {16'666'666}, true, 16'666'666},  // 3 × average < today
      {50'000'001, {16'666'667}, false, 0},          // 3 × average ≥ today
      {90'000'000, {10, 10, 11}, true, 10},          // the average rounds down
  };
  for (const auto& c : cases) {
    log().days.clear();
    uploads(0, {{"app", c.today}});
    // Day 0 is today, and each entry of `before` goes to the day i+1 before it.
    for (size_t i = 0; i < c.before.size(); ++i) uploads(static_cast<int64_t>(i) + 1, {{"app", c.before[i]}});
    auto found = watch::upload_spikes(log());
    if (c.spikes) {
      // Worked case: 16,666,666 × 3 = 49,999,998 < 50,000,001, so it spikes. With 16,666,667 the
      // product is 50,000,001, not below today, so there is no spike. In the last case,
      // (10+10+11)/3 = 10.33, which is reported as 10.
      EXPECT_EQ(found, (std::vector<watch::Spike>{{"app", c.today, c.average}})) << c.today;
    } else {
      EXPECT_TRUE(found.empty()) << c.today;
    }
  }
}

TEST_F(Watch, DaysWithoutTheAppLowerTheAverageAndOnlyThe30DaysBeforeCount) {
  uploads(0, {{"app", 100'000'000}});
  uploads(1, {{"app", 60'000'000}});
  uploads(2, {{"other", 1}});
  uploads(31, {{"app", 900'000'000}});  // outside the window
  // Day 2 has no entry for the app and counts as zero, while day 31 lies outside the window. So
  // the average is (60,000,000 + 0) / 2 = 30,000,000.
  auto found = watch::upload_spikes(log());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].average, 30'000'000u);
}

TEST_F(Watch, NoSpikesWithoutAnEarlierLoggedDayOrWithoutToday) {
  uploads(0, {{"app", 900'000'000}});
  uploads(31, {{"app", 0}});
  // Day 31 is the only earlier day, and it is outside the 30-day window, so there is no baseline.
  EXPECT_TRUE(watch::upload_spikes(log()).empty());
  log().days.erase(store::date(0));
  uploads(1, {{"app", 900'000'000}});
  EXPECT_TRUE(watch::upload_spikes(log()).empty());
}

TEST_F(Watch, ASpikeIsToldOncePerAppAndDay) {
  uploads(1, {{"Uploader", 12'000'000}});
  uploads(0, {{"Uploader", 52'400'000}});
  watch::spikes(app);
  // The second call finds "2024-05-20 Uploader" in `Told` and sends nothing.
  watch::spikes(app);
  EXPECT_EQ(notes.bodies(), (std::vector<std::string>{"Uploader uploaded 52.40 MB today, usually 12 MB a day"}));
  EXPECT_TRUE(app.global<Told>().texts.count("2024-05-20 Uploader"));

  // A new day gives a new key, so the same app can be told again. With the filter on, that notice
  // carries the "app" category.
  today("2024-05-21");
  uploads(0, {{"Uploader", 200'000'000}});
  filter_on();
  watch::spikes(app);
  ASSERT_EQ(notes.notices().size(), 2u);
  EXPECT_EQ(notes.notices()[1].category, "app");
}

TEST_F(Watch, SpikesAreSilentWithTheSwitchOff) {
  uploads(1, {{"Uploader", 0}});
  uploads(0, {{"Uploader", 99'000'000}});
  app.global<Prefs>().new_apps = false;
  watch::spikes(app);
  EXPECT_TRUE(notes.notices().empty());
  // With the switch off, `Told` is never even created.
  EXPECT_FALSE(app.try_global<Told>());
}

TEST_F(Watch, SustainedTrafficText) {
  app.global<Prefs>().alert_speed = 1'250'000;
  app.global<Prefs>().alert_mins = 10;
  watch::alert(app, 1'500'000.7);
  // 1,250,000 B/s is shown as "1.2 MB/s". The current speed is passed as a fractional number.
  EXPECT_EQ(notes.bodies(), (std::vector<std::string>{"Traffic over 1.2 MB/s for 10 min (now 1.5 MB/s)"}));
  EXPECT_FALSE(notes.notices()[0].category);
  // `net::BITS` is a global setting, so it is restored straight after use. In bits, 1,250,000 B/s
  // × 8 = 10.0 Mbps, and 125 B/s × 8 = 1.0 kbps.
  net::BITS = true;
  watch::alert(app, 125);
  net::BITS = false;
  EXPECT_EQ(notes.bodies()[1], "Traffic over 10.0 Mbps for 10 min (now 1.0 kbps)");
}

TEST_F(Watch, UnusualListsThisWeeksNewAppsOnceTheLogIsAWeekOld) {
  Known known;
  known.first_seen = {{"seven", store::date(7)}, {"six", store::date(6)}, {"today", store::date(0)}};
  uploads(5, {{"Big", 0}});
  uploads(0, {{"Big", 60'000'000}, {"six", 60'000'000}});
  // The log began 5 days ago: only spikes.
  EXPECT_EQ(watch::unusual(log(), known),
            (std::vector<watch::Unusual>{{"Big", "Uploaded 60 MB today, usually 0 B a day"},
                                         {"six", "Uploaded 60 MB today, usually 0 B a day"}}));
  // With a day logged 7 days back, "six" (first seen 6 days back, May 14) and "today" are listed
  // as new. "seven" is not.
  uploads(7, {});
  EXPECT_EQ(watch::unusual(log(), known),
            (std::vector<watch::Unusual>{{"Big", "Uploaded 60 MB today, usually 0 B a day"},
                                         {"six", "First seen May 14"},
                                         {"six", "Uploaded 60 MB today, usually 0 B a day"},
                                         {"today", "First seen Today"}}));
}

}  // namespace
