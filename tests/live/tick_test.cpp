// The counter tick, the start-up credit and the save, on a virtual clock with
// a stand-in interface table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "usage/apps.h"
#include "firewall/filter.h"
#include "platform/desktop.h"
#include "networks/monitor.h"
#include "live/net_tick.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "platform/iflist.h"
#include "usage/settings.h"
#include "usage/store_log.h"
#include "testkit.h"
#include "live/watch.h"

namespace {

// eth0 with settable counters; reads can be made to fail.
class FakeCounters final : public platform::InterfaceList {
 public:
  uint64_t in = 0, out = 0;
  bool fail = false;
  int reads = 0;
  int read(void* buffer, size_t* size) override {
    if (fail) return -1;
    if (buffer) ++reads;
    std::string text = "Inter-| Receive | Transmit\n face |bytes packets|bytes packets\n  eth0: " + std::to_string(in) +
                       " 0 0 0 0 0 0 0 " + std::to_string(out) + " 0 0 0 0 0 0 0\n";
    std::string table = platform::iflist_from_proc(text, [](std::string_view) { return 0u; });
    if (!buffer) {
      *size = table.size();
      return 0;
    }
    if (*size < table.size()) return -1;
    std::memcpy(buffer, table.data(), table.size());
    *size = table.size();
    return 0;
  }
};

struct TickTest : ::testing::Test {
  testkit::ScopedTz tz{"UTC"};
  testkit::TempHome home;
  fw::ManualLoop loop{1715166000};  // 2024-05-08 11:00 UTC
  fw::Background bg{1};
  fw::App app{loop, bg};
  // An open window showing the speed, which the tick reads every second for.
  fw::Subscription showing = app.observe_global<net::Usage>([](fw::App&) {});
  FakeCounters counters;
  platform::ScopedInterfaceList scoped{counters};
  desktop::RecordingNotifier notes;
  desktop::ScopedNotifier scoped_notes{notes};
  static constexpr int64_t kBoot = 1715140000;  // earlier the same day
  static constexpr const char* kBootId = "6f1c2a0e-3b1d-4c55-9f0a-1d2e3f405162";
  const store::Boot boot{kBoot, kBootId};

  void SetUp() override {
    app.set_global(Prefs{});
    app.set_global(net::Usage{{}, {0, 0}, true});
    app.set_global(store::Log{});
    app.set_global(Known{});
    app.set_global(Plan{});
    app.set_global(Current{});
    app.set_global(monitor::Monitor{});
  }
  // Adds `rate` bytes per second (down) for `seconds` ticks.
  void run(uint64_t rate, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      counters.in += rate;
      loop.advance_seconds(1);
    }
  }
  const store::Day& today() { return app.global<store::Log>().days.at("2024-05-08"); }
  std::string mark() { return testkit::read_file(home.data() + "/mark.json"); }
};

TEST_F(TickTest, RatesKeepTheLast120AndTheLogGetsEveryByte) {
  app.global<Current>().key = "aa:bb";
  net::tick_totals(app, boot);
  for (uint64_t i = 1; i <= 121; ++i) {
    counters.in += i;
    counters.out += 1;
    loop.advance_seconds(1);
  }
  const auto& u = app.global<net::Usage>();
  ASSERT_EQ(u.rates.size(), 120u);
  EXPECT_EQ(u.rates.front().first, 2.0);  // the first tick's rate was dropped
  EXPECT_EQ(u.rates.back().first, 121.0);
  EXPECT_EQ(today().total, (store::Pair{121 * 122 / 2, 121}));
  EXPECT_EQ(today().networks.find("aa:bb")->second[11].down, 121u * 122 / 2);
}

// The log's observers rebuild the window's view of the year: a second in
// which the counters stood still must not wake them, nor make a month dirty.
TEST_F(TickTest, StillCountersLeaveTheLogAndItsObserversAlone) {
  net::tick_totals(app, boot);
  int log_updates = 0;
  auto watching = app.observe_global<store::Log>([&](fw::App&) { ++log_updates; });
  run(0, 61);  // the 60th second saves
  EXPECT_EQ(log_updates, 0);
  EXPECT_TRUE(app.global<store::Log>().dirty.empty());
  EXPECT_TRUE(app.global<store::Log>().days.empty());
  EXPECT_EQ(app.global<net::Usage>().rates.size(), 61u);  // the speed still reads zero
  run(7, 1);
  EXPECT_EQ(log_updates, 1);
  EXPECT_EQ(today().total, (store::Pair{7, 0}));
}

// The speed card and the popover redraw on each update of the rates: once
// the last 120 all read the same, a second that adds the same again shows
// nothing new and notifies no one.
TEST_F(TickTest, AFlatSpeedHistoryIsNotUpdatedAgain) {
  net::tick_totals(app, boot);
  int usage_updates = 0;
  auto watching = app.observe_global<net::Usage>([&](fw::App&) { ++usage_updates; });
  run(0, 120);
  EXPECT_EQ(usage_updates, 120);  // the history fills
  run(0, 30);
  EXPECT_EQ(usage_updates, 120);
  ASSERT_EQ(app.global<net::Usage>().rates.size(), 120u);
  run(9, 1);
  EXPECT_EQ(usage_updates, 121);
  EXPECT_EQ(app.global<net::Usage>().rates.back().first, 9.0);
  EXPECT_EQ(app.global<net::Usage>().last.first, 9u);
}

// With nothing showing the speed, the idle app reads every five seconds: each
// read fills the seconds it covers in the history, today gets every byte,
// and the minute's save still comes each minute.
TEST_F(TickTest, WithNothingShowingTheSpeedTheCountersAreReadEveryFiveSecondsAndLoseNothing) {
  showing.reset();
  app.global<Current>().key = "aa:bb";
  net::tick_totals(app, boot);
  run(100, 30);
  EXPECT_EQ(counters.reads, 6);
  const auto& u = app.global<net::Usage>();
  EXPECT_EQ(u.rates, (std::deque<std::pair<double, double>>(30, {100.0, 0.0})));
  EXPECT_EQ(today().total, (store::Pair{3000, 0}));
  EXPECT_EQ(today().networks.find("aa:bb")->second[11].down, 3000u);
  EXPECT_FALSE(testkit::exists(home.data() + "/mark.json"));
  run(100, 30);
  EXPECT_EQ(mark(), fmt::format(R"({{"boot":1715140000,"counters":[6000,0],"boot_id":"{}"}})", kBootId));
}

// A view that starts showing the speed gets a read at once, covering the
// seconds since the last, then one every second until no view shows it.
TEST_F(TickTest, AViewShowingTheSpeedGetsAReadAtOnceAndThenEverySecond) {
  showing.reset();
  net::tick_totals(app, boot);
  run(100, 7);  // read at 5 s
  ASSERT_EQ(counters.reads, 1);
  showing = app.observe_global<net::Usage>([](fw::App&) {});
  loop.run_posted();
  EXPECT_EQ(counters.reads, 2);
  const auto& u = app.global<net::Usage>();
  EXPECT_EQ(u.rates.size(), 7u);
  EXPECT_EQ(u.rates.back(), (std::pair{100.0, 0.0}));
  run(300, 3);
  EXPECT_EQ(counters.reads, 5);
  EXPECT_EQ(u.rates.size(), 10u);
  EXPECT_EQ(u.rates.back(), (std::pair{300.0, 0.0}));
  showing.reset();
  run(0, 10);  // the pending read, then resting
  EXPECT_EQ(counters.reads, 7);
  EXPECT_EQ(today().total, (store::Pair{1600, 0}));
  // Reads of 2, 1 and 5 seconds pass the minute between reads: the save comes with that read.
  run(0, 40);
  EXPECT_FALSE(testkit::exists(home.data() + "/mark.json"));
  run(0, 2);
  EXPECT_TRUE(testkit::exists(home.data() + "/mark.json"));
}

// The sustained-speed alert watches every second, shown or not.
TEST_F(TickTest, TheSpeedAlertKeepsTheReadsEverySecond) {
  showing.reset();
  Prefs::edit(app, [](Prefs& p) { p.alert_speed = 1000000; });
  net::tick_totals(app, boot);
  run(0, 10);
  EXPECT_EQ(counters.reads, 10);
}

// Each hour keeps the same traffic whether the speed is shown (a read every
// second) or not, from any phase of the resting reads.
struct HourEnd : TickTest, ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(HourEnd, EachHourKeepsTheSameTrafficShownOrNot) {
  auto [shown, phase] = GetParam();
  if (!shown) showing.reset();
  loop.advance_seconds(phase);
  net::tick_totals(app, boot);
  run(0, 3600 - 10 - phase);  // 11:59:50
  run(100, 10);
  run(1000, 10);
  EXPECT_EQ(today().hours[11].down, 900u);
  EXPECT_EQ(today().hours[12].down, 10100u);
}

INSTANTIATE_TEST_SUITE_P(ShownOrResting, HourEnd,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 1, 2, 3, 4)));

TEST_F(TickTest, SustainedSpeedAlertsOncePerStretch) {
  Prefs::edit(app, [](Prefs& p) {
    p.alert_speed = 1000000;
    p.alert_mins = 1;
  });
  net::tick_totals(app, boot);
  run(2000000, 59);
  EXPECT_TRUE(notes.bodies().empty());
  run(2000000, 1);
  ASSERT_EQ(notes.bodies().size(), 1u);
  EXPECT_EQ(notes.bodies()[0], "Traffic over 1 MB/s for 1 min (now 2 MB/s)");
  run(2000000, 100);
  EXPECT_EQ(notes.bodies().size(), 1u);
  run(1000000, 1);  // exactly the threshold ends the stretch
  run(2000000, 59);
  EXPECT_EQ(notes.bodies().size(), 1u);
  run(2000000, 1);
  EXPECT_EQ(notes.bodies().size(), 2u);
}

TEST_F(TickTest, FailedReadsNeitherCountNorResetTheStretchAndTheNextReadCoversTheGap) {
  Prefs::edit(app, [](Prefs& p) {
    p.alert_speed = 1000000;
    p.alert_mins = 1;
  });
  net::tick_totals(app, boot);
  run(2000000, 30);
  counters.fail = true;
  run(0, 10);
  counters.fail = false;
  counters.in += 2000000;
  loop.advance_seconds(1);
  EXPECT_DOUBLE_EQ(app.global<net::Usage>().rates.back().first, 2000000.0 / 11);
  EXPECT_TRUE(notes.bodies().empty());
  // 31 good reads so far: the save comes with the 60th good read, not the 60th second.
  run(2000000, 28);
  EXPECT_FALSE(testkit::exists(home.data() + "/mark.json"));
  run(2000000, 1);
  EXPECT_TRUE(testkit::exists(home.data() + "/mark.json"));
  EXPECT_TRUE(testkit::exists(home.data() + "/usage/2024-05.json"));
}

TEST_F(TickTest, AFailedStartUpReadMakesTheFirstGoodReadABaselineAndWritesNoMark) {
  app.set_global(net::Usage{{}, {0, 0}, false});
  counters.in = 5000000000;  // everything since boot
  net::tick_totals(app, boot);
  loop.advance_seconds(1);
  EXPECT_FALSE(app.global<store::Log>().days.contains("2024-05-08"));  // nothing credited
  counters.in += 100;
  loop.advance_seconds(1);
  EXPECT_EQ(today().total, (store::Pair{100, 0}));
  // The quit hook with no good read yet: months and monitor, but no mark.
  app.set_global(net::Usage{{}, {0, 0}, false});
  save(app, boot);
  EXPECT_TRUE(testkit::exists(home.data() + "/usage/2024-05.json"));
  EXPECT_FALSE(testkit::exists(home.data() + "/mark.json"));
}

TEST_F(TickTest, SaveWritesTheMarkOnlyWhenEveryMonthWasWritten) {
  app.update_global<store::Log>([](store::Log& log, fw::App&) { log.add_total(10, 20, std::nullopt); });
  app.global<net::Usage>().last = {700, 800};
  std::filesystem::create_directories(home.data() + "/usage/2024-05.json.tmp");  // the month cannot be written
  testkit::CaptureStderr err;
  save(app, boot);
  err.take();
  EXPECT_FALSE(testkit::exists(home.data() + "/mark.json"));
  EXPECT_TRUE(testkit::exists(home.data() + "/monitor.json"));
  std::filesystem::remove_all(home.data() + "/usage/2024-05.json.tmp");
  save(app, boot);
  const std::string written = fmt::format(R"({{"boot":1715140000,"counters":[700,800],"boot_id":"{}"}})", kBootId);
  EXPECT_EQ(mark(), written);
  save(app, std::nullopt);  // unknown boot time: the old mark stays
  EXPECT_EQ(mark(), written);
}

// Each write is an fsync and a rename: a minute in which a record stood still
// leaves its file alone (the monitor's, from the record the app started
// with); one in which it moved writes it; the quit hook writes them all.
TEST_F(TickTest, TheMinutesSaveWritesOnlyTheFilesWhoseRecordMoved) {
  const std::string monitor_file = home.data() + "/monitor.json", mark_file = home.data() + "/mark.json";
  auto forget = [&] {
    std::filesystem::remove(monitor_file);
    std::filesystem::remove(mark_file);
  };
  net::tick_totals(app, boot);
  run(0, 60);
  EXPECT_FALSE(testkit::exists(monitor_file));
  ASSERT_TRUE(testkit::exists(mark_file));
  forget();
  run(0, 120);
  EXPECT_FALSE(testkit::exists(monitor_file));
  EXPECT_FALSE(testkit::exists(mark_file));
  run(5, 60);
  EXPECT_EQ(mark(), fmt::format(R"({{"boot":1715140000,"counters":[300,0],"boot_id":"{}"}})", kBootId));
  EXPECT_FALSE(testkit::exists(monitor_file));
  app.update_global<monitor::Monitor>([](monitor::Monitor& m, fw::App&) { m.outages.emplace_back(1715166100, 1715166160); });
  forget();
  run(0, 60);
  EXPECT_TRUE(testkit::exists(monitor_file));
  EXPECT_FALSE(testkit::exists(mark_file));
  forget();
  save(app, boot);
  EXPECT_TRUE(testkit::exists(monitor_file));
  EXPECT_TRUE(testkit::exists(mark_file));
}

struct Credit : TickTest {
  store::Pair credited(std::optional<net::Bytes> now, const store::Boot& boot, const char* mark_text,
                       std::optional<store::Pair> today_total = std::nullopt) {
    if (mark_text) testkit::write_file(home.data() + "/mark.json", mark_text);
    store::Log log;
    if (today_total) log.add_total(today_total->down, today_total->up, std::nullopt);
    store::Pair before = today_total.value_or(store::Pair{});
    net::credit_since_boot(log, now, boot);
    auto day = log.days.find("2024-05-08");
    store::Pair after = day == log.days.end() ? store::Pair{} : day->second.total;
    store::Pair credit{after.down - before.down, after.up - before.up};
    // Crediting nothing leaves the log as it was: no day of zeros to write.
    if (!today_total && credit == store::Pair{}) {
      EXPECT_TRUE(log.days.empty() && log.dirty.empty());
    }
    return credit;
  }
};

TEST_F(Credit, RestartWithinOneBootAddsTheTrafficSinceTheMark) {
  EXPECT_EQ(credited(net::Bytes{1000, 500}, {kBoot, {}}, "{\"boot\":1715140000,\"counters\":[400,100]}"),
            (store::Pair{600, 400}));
}

TEST_F(Credit, MarkAheadOfTheCountersCreditsNothingOnThatSide) {
  EXPECT_EQ(credited(net::Bytes{1000, 50}, {kBoot, {}}, "{\"boot\":1715140000,\"counters\":[400,100]}"),
            (store::Pair{600, 0}));
}

TEST_F(Credit, RebootTodayCreditsEverythingSinceBoot) {
  EXPECT_EQ(credited(net::Bytes{1000, 500}, {kBoot, {}}, "{\"boot\":1700000000,\"counters\":[9,9]}"),
            (store::Pair{1000, 500}));
}

TEST_F(Credit, BootOnAnEarlierDayCreditsNothing) {
  EXPECT_EQ(credited(net::Bytes{1000, 500}, {kBoot - 86400, {}}, "{\"boot\":1700000000,\"counters\":[9,9]}"),
            (store::Pair{0, 0}));
  EXPECT_EQ(credited(net::Bytes{1000, 500}, {kBoot - 86400, {}}, nullptr), (store::Pair{0, 0}));
}

TEST_F(Credit, NoMarkCreditsTodaysBootLessWhatTodayHolds) {
  EXPECT_EQ(credited(net::Bytes{1000, 500}, {kBoot, {}}, nullptr, store::Pair{300, 600}), (store::Pair{700, 0}));
}

TEST_F(Credit, AFailedCounterReadCreditsNothingAgainstTheMark) {
  EXPECT_EQ(credited(std::nullopt, {kBoot, {}}, "{\"boot\":1715140000,\"counters\":[400,100]}"), (store::Pair{0, 0}));
}

// After a wall-clock step the boot time reads a few seconds off; the boot id
// still tells this boot from a new one.
TEST_F(Credit, TheBootIdTellsTheSameBootAcrossAClockStep) {
  const std::string with_id = fmt::format(R"({{"boot":{},"counters":[400,100],"boot_id":"{}"}})", kBoot, kBootId);
  const std::string without_id = fmt::format(R"({{"boot":{},"counters":[400,100]}})", kBoot);
  struct Case {
    const char* what;
    const std::string& mark;
    store::Boot now;
    store::Pair credit;
  } cases[] = {
      {"same id, boot time stepped", with_id, {kBoot + 3, kBootId}, {600, 400}},
      {"new id, same boot time", with_id, {kBoot, "9d3e0c1b-0000-4000-8000-000000000001"}, {1000, 500}},
      {"new id, boot time stepped", with_id, {kBoot - 5, "9d3e0c1b-0000-4000-8000-000000000001"}, {1000, 500}},
      {"no id to compare: by boot time", with_id, {kBoot, {}}, {600, 400}},
      {"older mark, same boot time", without_id, {kBoot, kBootId}, {600, 400}},
      {"older mark, boot time stepped", without_id, {kBoot + 3, kBootId}, {1000, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(credited(net::Bytes{1000, 500}, c.now, c.mark.c_str()), c.credit);
  }
}

TEST_F(TickTest, RebaseCountsFromTheNewAdapterAndWritesTheMark) {
  counters.in = 5000;
  counters.out = 6000;
  app.update_global<store::Log>([](store::Log& log, fw::App&) { log.add_total(1, 1, std::nullopt); });
  net::rebase_counters(app);
  EXPECT_EQ(app.global<net::Usage>().last, (net::Bytes{5000, 6000}));
  EXPECT_TRUE(app.global<store::Log>().dirty.empty());
  EXPECT_NE(mark().find("\"counters\":[5000,6000]"), std::string::npos);
  counters.fail = true;
  std::filesystem::remove(home.data() + "/mark.json");
  net::rebase_counters(app);
  EXPECT_FALSE(app.global<net::Usage>().counted);
  EXPECT_FALSE(testkit::exists(home.data() + "/mark.json"));
}

}  // namespace
