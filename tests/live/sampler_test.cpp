// The sampler loop: baselines, failed readings, lookups, its 5-second pacing.

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "live/apps_sampler.h"
#include "framework/app.h"
#include "framework/executor.h"
#include "platform/sockets.h"
#include "usage/store_log.h"

namespace {

// Readings from a script; a missing reading stands for a failed run.
struct ScriptedCounters : platform::ProcessCounters {
  std::vector<std::optional<std::string>> readings;
  std::vector<uint64_t> epochs;  // each reading's epoch; 0 past the end
  size_t next = 0;
  std::map<int32_t, std::string> paths;  // a missing pid has no readable path
  std::optional<std::shared_future<void>> hold;  // the second reading waits for it
  std::optional<std::string> nettop() override {
    if (next == 1 && hold) hold->wait();
    current = next < epochs.size() ? epochs[next] : 0;
    return next < readings.size() ? readings[next++] : std::nullopt;
  }
  uint64_t epoch() const override { return current; }
  bool still() override { return quiet; }
  uint64_t current = 0;
  bool quiet = false;  // says a reading would repeat the last
  std::optional<std::string> path(int32_t pid) override {
    auto it = paths.find(pid);
    return it == paths.end() ? std::nullopt : std::optional(it->second);
  }
};

struct Recorded {
  std::vector<apps::Pass> passes;
};

struct SamplerTest : ::testing::Test {
  fw::ManualLoop loop;
  fw::Background bg{2};
  std::optional<fw::App> app_{std::in_place, loop, bg};
  fw::App& app = *app_;
  ScriptedCounters counters;
  platform::ScopedProcessCounters scoped{counters};
  bool linked = false;
  std::vector<std::string> asked;
  hosts::ScopedResolver resolver{[this](const net::Ip& ip) -> std::optional<std::string> {
    asked.push_back(net::text(ip));
    return "edge" + std::to_string(asked.size()) + ".example.net";
  }};
  std::vector<apps::Pass> recorded;

  void start() {
    apps::sample_apps(app, {[this](fw::App&) { return linked; },
                            [this](fw::App&, const apps::Pass& p) { recorded.push_back(p); }});
    loop.settle(bg);
  }
  void tick() {
    loop.advance_seconds(5);
    loop.settle(bg);
  }
};

}  // namespace

TEST_F(SamplerTest, FirstReadingIsOnlyTheBaseline) {
  counters.paths = {{123, "/Applications/Safari.app/Contents/MacOS/Safari"}};
  counters.readings = {"Safari.123,400,100\ntcp4 10.0.0.5:1<->198.51.7.1:443,400,100\n",
                       "Safari.123,1000,200\ntcp4 10.0.0.5:1<->198.51.7.1:443,1000,200\n"};
  start();
  EXPECT_TRUE(recorded.empty());
  EXPECT_TRUE(app.global<apps::Live>().rates.empty());
  tick();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].apps, (apps::AppBytes{{"Safari", {600, 100}}}));
  EXPECT_EQ((recorded[0].hosts.at({"Safari", "example.net"})), net::Bytes(600, 100));
  using Row = std::pair<std::string, std::pair<double, double>>;
  EXPECT_EQ(app.global<apps::Live>().rates, (std::vector<Row>{{"Safari", {120.0, 20.0}}}));
}

// Another source counts from another base (the filter's whole-life counts
// against the open sockets'): its first reading is a baseline, not a jump.
TEST_F(SamplerTest, AReadingFromAnotherSourceIsOnlyANewBaseline) {
  counters.paths = {{5, "/usr/bin/curl"}};
  counters.readings = {"curl.5,100,10\n", "curl.5,150,10\n", "curl.5,9000,900\n", "curl.5,9100,950\n",
                       "curl.5,170,10\n", "curl.5,200,20\n"};
  counters.epochs = {0, 0, 1, 1, 2, 2};
  start();
  for (int i = 0; i < 5; ++i) tick();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].apps, (apps::AppBytes{{"curl", {50, 0}}}));
  EXPECT_EQ(recorded[1].apps, (apps::AppBytes{{"curl", {100, 50}}}));
  EXPECT_EQ(recorded[2].apps, (apps::AppBytes{{"curl", {30, 10}}}));
}

TEST_F(SamplerTest, FailedReadingsChangeNothingAndKeepTheLastGoodOne) {
  counters.paths = {{5, "/usr/bin/curl"}};
  counters.readings = {"curl.5,100,10\n", std::nullopt, "curl.5,150,10\n", std::nullopt, "curl.5,160,30\n"};
  start();
  tick();  // failed
  EXPECT_TRUE(recorded.empty());
  tick();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].apps, (apps::AppBytes{{"curl", {50, 0}}}));
  int observed = 0;
  auto sub = app.observe_global<apps::Live>([&](fw::App&) { ++observed; });
  tick();  // failed: Live is not touched
  EXPECT_EQ(observed, 0);
  EXPECT_EQ(app.global<apps::Live>().rates.size(), 1u);
  tick();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].apps, (apps::AppBytes{{"curl", {10, 20}}}));
  EXPECT_EQ(observed, 1);
}

TEST_F(SamplerTest, NoLookupsWhileLinkedOrWhenNothingMoved) {
  counters.paths = {{5, "/usr/bin/curl"}};
  counters.readings = {"curl.5,0,0\ntcp4 a<->198.51.9.1:443,0,0\n", "curl.5,10,0\ntcp4 a<->198.51.9.1:443,10,0\n",
                       "curl.5,20,0\ntcp4 a<->198.51.9.1:443,10,0\n"};
  linked = true;
  start();
  tick();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].apps, (apps::AppBytes{{"curl", {10, 0}}}));
  EXPECT_TRUE(recorded[0].hosts.empty());
  linked = false;
  tick();  // the connection moved nothing
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_TRUE(recorded[1].hosts.empty());
  EXPECT_TRUE(asked.empty());
}

// The live rates and the log wake every open window: a pass that shows what
// the last one showed wakes nothing.
TEST_F(SamplerTest, APassThatChangesNothingShownNotifiesNoOne) {
  counters.paths = {{1, "/bin/a"}};
  counters.readings = {"a.1,1,1\n", "a.1,1,1\n", "a.1,1,1\n", "a.1,4,1\n"};
  int live_updates = 0;
  auto watching = app.observe_global<apps::Live>([&](fw::App&) { ++live_updates; });
  start();
  tick();
  tick();
  EXPECT_EQ(live_updates, 0);
  tick();
  EXPECT_EQ(live_updates, 1);
  ASSERT_EQ(app.global<apps::Live>().rates.size(), 1u);
}

// While nothing moves and nothing is shown, a pass costs the main thread
// only its timer: the reading posts nothing back.
TEST_F(SamplerTest, APassThatBringsNothingDoesNotWakeTheMainThread) {
  counters.paths = {{1, "/bin/a"}};
  counters.readings = {"a.1,1,1\n", "a.1,1,1\n", "a.1,1,1\n", std::nullopt, "a.1,4,1\n", "a.1,4,1\n", "a.1,4,1\n"};
  start();
  size_t before = loop.main_runs();
  tick();
  tick();
  tick();  // failed
  EXPECT_EQ(loop.main_runs(), before + 3);
  EXPECT_TRUE(recorded.empty());
  tick();  // moved: handed over
  EXPECT_EQ(loop.main_runs(), before + 5);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(app.global<apps::Live>().rates.size(), 1u);
  tick();  // still, but Live shows a's rate: handed over to clear it
  EXPECT_EQ(loop.main_runs(), before + 7);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_TRUE(recorded[1].apps.empty());
  EXPECT_TRUE(app.global<apps::Live>().rates.empty());
  tick();
  EXPECT_EQ(loop.main_runs(), before + 8);
  EXPECT_EQ(recorded.size(), 2u);
}

// A reading the source says would repeat the last is not taken, unless Live
// shows apps that a still reading clears.
TEST_F(SamplerTest, AReadingThatWouldRepeatTheLastIsNotTakenWhileNothingIsShown) {
  counters.paths = {{1, "/bin/a"}};
  counters.readings = {"a.1,1,1\n", "a.1,3,1\n", "a.1,3,1\n"};
  start();
  counters.quiet = true;
  tick();
  tick();
  EXPECT_EQ(counters.next, 1u);
  counters.quiet = false;
  tick();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(app.global<apps::Live>().rates.empty());
  counters.quiet = true;
  tick();  // taken: Live is cleared
  EXPECT_EQ(counters.next, 3u);
  EXPECT_TRUE(app.global<apps::Live>().rates.empty());
  size_t before = loop.main_runs();
  tick();
  EXPECT_EQ(counters.next, 3u);
  EXPECT_EQ(loop.main_runs(), before + 1);  // the pass's timer alone
}

// A reading still going when the next pass is due: that pass is left out,
// and the one after reads again.
TEST_F(SamplerTest, APassDueWhileTheLastIsStillReadingIsLeftOut) {
  counters.paths = {{1, "/bin/a"}};
  counters.readings = {"a.1,1,1\n", "a.1,2,1\n", "a.1,5,1\n"};
  std::promise<void> release;
  counters.hold = release.get_future().share();
  start();
  loop.advance_seconds(5);  // the second reading starts and waits
  loop.advance_seconds(5);  // due while it waits
  release.set_value();
  loop.settle(bg);
  EXPECT_EQ(counters.next, 2u);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].apps, (apps::AppBytes{{"a", {1, 0}}}));
  tick();
  EXPECT_EQ(counters.next, 3u);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].apps, (apps::AppBytes{{"a", {3, 0}}}));
}

TEST_F(SamplerTest, TheLogSinkLeavesTheLogAloneWhenNoAppMoved) {
  int log_updates = 0;
  auto watching = app.observe_global<store::Log>([&](fw::App&) { ++log_updates; });
  apps::Sink sink = apps::log_sink();
  sink.record(app, apps::Pass{});
  EXPECT_EQ(log_updates, 0);
  sink.record(app, apps::Pass{{{"a", {3, 0}}}, {}});
  EXPECT_EQ(log_updates, 1);
  EXPECT_EQ(app.global<store::Log>().days.begin()->second.apps.find("a")->second, (store::Pair{3, 0}));
}

TEST_F(SamplerTest, NextPassFiveSecondsLaterAndStopsWithTheApp) {
  counters.readings = {"a.1,1,1\n", "a.1,2,2\n", "a.1,3,3\n"};
  counters.paths = {{1, "/bin/a"}};
  start();
  loop.advance_seconds(4.9);
  loop.settle(bg);
  EXPECT_EQ(counters.next, 1u);
  loop.advance_seconds(0.1);
  loop.settle(bg);
  EXPECT_EQ(counters.next, 2u);
  EXPECT_EQ(loop.pending_timers(), 1u);
  app_.reset();
  tick();
  EXPECT_EQ(counters.next, 2u);
  EXPECT_EQ(loop.pending_timers(), 0u);
}
