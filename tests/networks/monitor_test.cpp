// The connection monitor: "monitor.json", the ping record and its outages,
// the ping tool and the ping loop.
#include "networks/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "platform/desktop.h"
#include "platform/process.h"
#include "usage/settings.h"
#include "usage/store.h"
#include "app_loop.h"
#include "testkit.h"

using monitor::Hour;
using monitor::Monitor;
using ::testing::ElementsAre;

namespace {

// Reads a test input from the directory named by the PURLOW_FIXTURES macro; the ping tests hand
// these captured tool outputs to a fake runner.
std::string fixture(const std::string& name) { return testkit::read_file(std::string(PURLOW_FIXTURES) + "/" + name); }

// Builds a small record whose figures are binary fractions such as 37.5, 12.8125 and 2500000.25,
// so a write-and-read round trip can be compared with exact equality.
Monitor sample() {
  Monitor m;
  auto& day = m.days["2024-03-09"];
  day[0] = Hour{3, 1, 37.5};
  day[23] = Hour{1, 0, 12.8125};
  m.outages = {{1700000000, 1700000042}};
  m.tests = {monitor::Test{1700000100, 12500000.0, 2500000.25}};
  return m;
}

// Builds a JSON array of n all-zero hours, with a comma before each item but the first: n = 2
// gives two objects and one comma, and n = 0 gives "[]". A valid day needs 24, and tests splice
// this text to make short, long or partial days.
std::string zero_hours(size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += std::string(i ? "," : "") + R"({"ok":0,"lost":0,"ms":0.0})";
  return s + "]";
}

}  // namespace

// ---------------------------------------------------------------- monitor.json

TEST(MonitorFile, WritesCompactKeysInOrderAndReadsBack) {
  Monitor m = sample();
  std::string text = *store::to_json(m);
  // The output has no spaces and keeps the key order ok, lost, ms in each hour. A whole double
  // gets a trailing ".0", as the untouched hour 1 shows.
  EXPECT_TRUE(text.starts_with(R"({"days":{"2024-03-09":[{"ok":3,"lost":1,"ms":37.5},{"ok":0,"lost":0,"ms":0.0},)"));
  // After the days come the outages as two-number arrays of start and end seconds. Then come the
  // speed tests, with keys at, down and up in that order.
  EXPECT_TRUE(text.ends_with(
      R"({"ok":1,"lost":0,"ms":12.8125}]},"outages":[[1700000000,1700000042]],)"
      R"("tests":[{"at":1700000100,"down":12500000.0,"up":2500000.25}]})"));
  auto back = store::from_json<Monitor>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->days, m.days);
  EXPECT_EQ(back->outages, m.outages);
  EXPECT_EQ(back->tests, m.tests);
}

// A non-finite figure is written as null and read back as 0: the rest of the
// history survives it.
TEST(MonitorFile, NonFiniteFiguresSurviveAsZero) {
  testkit::TempHome home;
  Monitor m = sample();
  m.days["2024-03-09"][5].ms = std::numeric_limits<double>::infinity();
  m.tests.push_back(monitor::Test{1700000200, std::nan(""), -std::numeric_limits<double>::infinity()});
  std::string path = store::file("monitor.json");
  store::save(path, m);
  EXPECT_THAT(testkit::read_file(path), ::testing::HasSubstr(R"("down":null,"up":null)"));

  auto back = store::read<Monitor>(path);
  ASSERT_TRUE(back);
  // Reading maps each null figure back to 0.0, while the neighbouring hours and the first test
  // keep their values.
  EXPECT_EQ(back->days.at("2024-03-09")[5].ms, 0.0);
  EXPECT_EQ(back->days.at("2024-03-09")[0], (Hour{3, 1, 37.5}));
  ASSERT_EQ(back->tests.size(), 2u);
  EXPECT_EQ(back->tests[1], (monitor::Test{1700000200, 0.0, 0.0}));
  // No ".bad" copy appears, because nulls make a valid document, unlike the 23-hour day in the
  // set-aside test below.
  EXPECT_FALSE(testkit::exists(path + ".bad"));
}

TEST(MonitorFile, MissingKeysTakeDefaultsAndUnknownKeysAreIgnored) {
  // Takes 23 zero hours, drops the closing bracket and appends a 24th hour holding only "lost".
  // This gives a full day whose last hour lacks ok and ms, which then default to zero.
  std::string day = zero_hours(23);
  day.pop_back();
  day += R"(,{"lost":2}])";
  // The unknown keys "extra" and "recent" are skipped whatever their content. Recent results are
  // not read from the file, so recent stays empty.
  auto m = store::from_json<Monitor>(R"({"days":{"2024-01-01":)" + day + R"(},"extra":[1,{"a":null}],"recent":[1.0]})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->days.at("2024-01-01")[23], (Hour{0, 2, 0.0}));
  EXPECT_TRUE(m->outages.empty());
  EXPECT_TRUE(m->tests.empty());
  EXPECT_TRUE(m->recent.empty());

  auto t = store::from_json<Monitor>(R"({"tests":[{"down":5.5}],"outages":[]})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tests, std::deque<monitor::Test>{(monitor::Test{0, 5.5, 0.0})});
}

// A date repeated inside "days" is accepted and the second copy wins. By contrast, a repeated
// top-level key or a repeated key inside one hour is rejected below.
TEST(MonitorFile, RepeatedDateKeepsTheLaterValue) {
  std::string later = zero_hours(24);
  later.replace(later.find("\"ok\":0"), 6, "\"ok\":9");
  auto m = store::from_json<Monitor>(R"({"days":{"2024-01-01":)" + zero_hours(24) + R"(,"2024-01-01":)" + later + "}}");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->days.at("2024-01-01")[0].ok, 9u);
}

TEST(MonitorFile, RejectsInvalidDocuments) {
  const std::string day = zero_hours(24);
  // hour opens the days object and a day's array. rest is 23 zero hours without their opening
  // bracket, plus the closing braces. So hour + item + "," + rest is a 24-hour day whose first
  // hour is the item under test.
  const std::string hour = R"({"days":{"2024-01-01":[)";
  const std::string rest = zero_hours(23).substr(1) + "}}";
  // The cases show these limits: ok must fit in 32 unsigned bits (2^32 fails), and at must fit in
  // a signed 64-bit integer (2^63 fails). Outages must be pairs of whole numbers, figures must be
  // numbers, and the document must be a single object.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"repeated key", R"({"tests":[],"tests":[]})"},
      {"repeated hour key", hour + R"({"ok":1,"ok":2,"lost":0,"ms":0.0},)" + rest},
      {"23 hours", R"({"days":{"2024-01-01":)" + zero_hours(23) + "}}"},
      {"25 hours", R"({"days":{"2024-01-01":)" + zero_hours(25) + "}}"},
      {"outage of three", R"({"outages":[[1,2,3]]})"},
      {"outage of one", R"({"outages":[[1]]})"},
      {"fractional outage", R"({"outages":[[1.5,2]]})"},
      {"negative ok", hour + R"({"ok":-1},)" + rest},
      {"ok beyond 32 bits", hour + R"({"ok":4294967296},)" + rest},
      {"text as ms", hour + R"({"ms":"1"},)" + rest},
      {"fractional at", R"({"tests":[{"at":1.5}]})"},
      {"at beyond 64 bits", R"({"tests":[{"at":9223372036854775808}]})"},
      {"speed as text", R"({"tests":[{"down":"fast"}]})"},
      {"trailing text", R"({"days":{}} x)"},
      {"array", "[]"},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(store::from_json<Monitor>(text)) << name;
  // The outage bounds accept a negative start and the largest signed 64-bit end, so only
  // fractional or out-of-range values are refused.
  EXPECT_TRUE(store::from_json<Monitor>(R"({"days":{"2024-01-01":)" + day + R"(},"outages":[[-5,9223372036854775807]]})"));
}

TEST(MonitorFile, AnUnreadableFileIsSetAsideAndGivesTheEmptyRecord) {
  testkit::TempHome home;
  std::string path = store::file("monitor.json");
  testkit::write_file(path, R"({"days":{"2024-01-01":)" + zero_hours(23) + "}}");
  testkit::CaptureStderr err;
  // A 23-hour day makes the read fail. A line starting "Purlow: invalid" goes to standard error,
  // and the file's content is found at the path with ".bad" appended.
  EXPECT_FALSE(store::read<Monitor>(path));
  EXPECT_THAT(err.take(), ::testing::HasSubstr("Purlow: invalid"));
  EXPECT_TRUE(testkit::exists(path + ".bad"));
}

// ---------------------------------------------------------------- Monitor::record

TEST(MonitorRecord, KeepsTheLatest720Results) {
  Monitor m;
  // Writes 721 results whose values are 0 to 720. The first is dropped, so the list holds 1
  // through 720.
  for (int i = 0; i < 721; ++i) m.record(static_cast<float>(i), 100 + i, {"2024-01-01", 0});
  ASSERT_EQ(m.recent.size(), 720u);
  EXPECT_EQ(m.recent.front(), 1.0f);
  EXPECT_EQ(m.recent.back(), 720.0f);
  m.record(std::nullopt, 900, {"2024-01-01", 0});
  EXPECT_EQ(m.recent.size(), 720u);
  EXPECT_EQ(m.recent.back(), std::nullopt);
}

TEST(MonitorRecord, CountsPerDayAndHour) {
  Monitor m;
  m.record(12.812f, 100, {"2024-01-01", 23});
  m.record(7.5f, 105, {"2024-01-01", 23});
  m.record(std::nullopt, 110, {"2024-01-01", 23});
  m.record(3.25f, 115, {"2024-01-02", 0});
  ASSERT_EQ(m.days.size(), 2u);
  const Hour& late = m.days.at("2024-01-01")[23];
  EXPECT_EQ(late.ok, 2u);
  EXPECT_EQ(late.lost, 1u);
  // Times are summed as doubles from the float inputs, so the expected sum widens 12.812f rather
  // than using 12.812. The lost ping adds nothing to ms.
  EXPECT_EQ(late.ms, static_cast<double>(12.812f) + 7.5);
  EXPECT_EQ(m.days.at("2024-01-02")[0], (Hour{1, 0, 3.25}));
  EXPECT_EQ(m.days.at("2024-01-01")[0], Hour{});
}

// ---------------------------------------------------------------- outages

namespace {

// One ping result at a second: answered (a time) or lost.
struct Ping {
  int64_t at;
  bool answered;
};

// Feeds each ping to record, with a fixed 10 ms for an answer and all pings in hour 0 of one day.
// It collects the message record returns for each ping, which is empty when there is nothing to
// tell.
std::vector<std::optional<std::string>> feed(Monitor& m, const std::vector<Ping>& pings) {
  std::vector<std::optional<std::string>> texts;
  for (const Ping& p : pings)
    texts.push_back(m.record(p.answered ? std::optional(10.0f) : std::nullopt, p.at, {"2024-01-01", 0}));
  return texts;
}

}  // namespace

TEST(MonitorOutage, LossIsToldOnTheSecondLostPingAndRecoveryWithItsLength) {
  Monitor m;
  // Trace: the loss at 100 opens the outage silently. The loss at 106, in a later second, gives
  // "Connection lost". The answer at 112 closes the outage after 112 - 100 = 12 s. The answer at
  // 118 says nothing.
  auto texts = feed(m, {{90, true}, {100, false}, {106, false}, {112, true}, {118, true}});
  EXPECT_THAT(texts, ElementsAre(std::nullopt, std::nullopt, "Connection lost", "Connection is back after 12s",
                                 std::nullopt));
  EXPECT_THAT(m.outages, ElementsAre(std::pair<int64_t, int64_t>{100, 112}));
  EXPECT_FALSE(m.outage_start);
  EXPECT_FALSE(m.told);
}

TEST(MonitorOutage, ShortOrUntoldOutages) {
  struct Case {
    const char* name;
    std::vector<Ping> pings;
    std::vector<std::pair<int64_t, int64_t>> stored;
  };
  // An outage of 5 s is not stored, while ones of 6 s and 10 s are. None is told, because no
  // second lost ping arrives in a later second.
  const std::vector<Case> cases = {
      {"answered 5 s after the loss", {{100, false}, {105, true}}, {}},
      {"lost twice in one second, answered later", {{100, false}, {100, false}, {110, true}}, {{100, 110}}},
      {"one loss, answered 6 s later", {{100, false}, {106, true}}, {{100, 106}}},
  };
  for (const Case& c : cases) {
    Monitor m;
    auto texts = feed(m, c.pings);
    for (const auto& t : texts) EXPECT_EQ(t, std::nullopt) << c.name;
    EXPECT_EQ(std::vector(m.outages.begin(), m.outages.end()), c.stored) << c.name;
  }
}

TEST(MonitorOutage, LossInTheSameSecondIsNotToldYet) {
  Monitor m;
  // The second loss at 100 shares the first one's second and stays silent. The loss at 101 is the
  // first in a later second, so it is told.
  auto texts = feed(m, {{100, false}, {100, false}, {101, false}});
  EXPECT_THAT(texts, ElementsAre(std::nullopt, std::nullopt, "Connection lost"));
}

TEST(MonitorOutage, TenMinutesOfLossAreToldOnce) {
  Monitor m;
  std::vector<Ping> pings;
  // Lost pings come every 5 s from 1000 to 1600, then an answer at 1605. The outage lasts 605 s,
  // shown as 10m 5s, and the told flag keeps the loss message to one.
  for (int64_t t = 0; t <= 600; t += 5) pings.push_back({1000 + t, false});
  pings.push_back({1605, true});
  auto texts = feed(m, pings);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::optional<std::string>("Connection lost")), 1);
  EXPECT_EQ(texts.back(), "Connection is back after 10m 5s");
}

TEST(MonitorOutage, KeepsTheLast50) {
  Monitor m;
  // Makes fifty-one 10-second outages starting at 0, 100, up to 5000. The one at 0 is dropped to
  // keep 50.
  for (int64_t i = 0; i < 51; ++i) feed(m, {{i * 100, false}, {i * 100 + 10, true}});
  ASSERT_EQ(m.outages.size(), 50u);
  EXPECT_EQ(m.outages.front(), (std::pair<int64_t, int64_t>{100, 110}));
  EXPECT_EQ(m.outages.back(), (std::pair<int64_t, int64_t>{5000, 5010}));
}

TEST(MonitorDuration, Formats) {
  // Under 60 s only seconds are shown, and under 3600 s minutes and seconds. Beyond that come
  // hours and minutes with the seconds dropped, so 90061 s = 25 h 1 m 1 s gives "25h 1m", with no
  // days. A negative value falls in the seconds form.
  const std::vector<std::pair<int64_t, const char*>> cases = {
      {0, "0s"},        {59, "59s"},       {60, "1m 0s"},       {3599, "59m 59s"},
      {3600, "1h 0m"},  {90061, "25h 1m"}, {-5, "-5s"},         {86399, "23h 59m"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(monitor::duration(s), text) << s;
}

// ---------------------------------------------------------------- ping

TEST(MonitorPing, ReadsTheReplyLineOfThePingTool) {
  const std::vector<std::pair<std::string, std::optional<float>>> cases = {
      {fixture("ping/reply.txt"), 12.8f},
      {fixture("ping/reply_v6.txt"), 0.078f},
      {fixture("ping/reply_slow.txt"), 1023.0f},
      {fixture("ping/lost.txt"), std::nullopt},
      {fixture("ping/unreachable.txt"), std::nullopt},
      {"", std::nullopt},
      {"64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=fast ms\n", std::nullopt},
      {"64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=inf ms\n", std::nullopt},
      {"64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=7.25", 7.25f},
  };
  for (const auto& [out, want] : cases) {
    // The fake tool prints the text and exits 0 when a time is expected, or 1 otherwise, so each
    // reply pairs its output with a matching exit status.
    platform::RecordingRunner tool(testkit::prints(out, want ? 0 : 1));
    platform::ScopedRunner scoped(tool);
    EXPECT_EQ(monitor::ping("1.1.1.1"), want) << out;
    ASSERT_EQ(tool.calls().size(), 1u);
    EXPECT_THAT(tool.calls()[0].argv, ElementsAre("/bin/ping", "-n", "-c", "1", "-W", "2", "1.1.1.1"));
  }
}

TEST(MonitorPing, RefusesAHostThatReadsAsAnOptionAndSurvivesAMissingTool) {
  platform::RecordingRunner tool(testkit::missing_program());
  platform::ScopedRunner scoped(tool);
  EXPECT_EQ(monitor::ping("-f"), std::nullopt);
  EXPECT_EQ(monitor::ping("--help"), std::nullopt);
  // A host starting with "-" is refused before any run, so the tool never sees it as an option.
  EXPECT_TRUE(tool.calls().empty());
  EXPECT_EQ(monitor::ping("1.1.1.1"), std::nullopt);
  EXPECT_EQ(tool.calls().size(), 1u);
}

TEST(MonitorPing, PingsLoopbackForReal) {
  auto ms = monitor::ping("127.0.0.1");
  ASSERT_TRUE(ms) << "iputils ping could not reach 127.0.0.1";
  EXPECT_GE(*ms, 0.0f);
  EXPECT_LT(*ms, 2000.0f);
}

// ---------------------------------------------------------------- the ping loop

namespace {

// The ping tool, answering every call with the output the test set last.
class PingTool {
 public:
  // Every call locks m_ and prints the latest out_, so answer() and a ping run never touch the
  // text at the same time.
  PingTool()
      : runner_([this](const platform::ProcessRequest& r) {
          std::lock_guard lock(m_);
          return testkit::prints(out_)(r);
        }),
        scoped_(runner_) {}
  void answer(bool yes) {
    std::lock_guard lock(m_);
    out_ = yes ? fixture("ping/reply.txt") : fixture("ping/lost.txt");
  }
  size_t calls() const { return runner_.calls().size(); }

 private:
  // m_ and out_ are declared before runner_, so they are built before, and destroyed after, the
  // runner whose lambda uses them. scoped_ comes last, so the runner is installed only once it is
  // built.
  std::mutex m_;
  std::string out_;
  platform::RecordingRunner runner_;
  platform::ScopedRunner scoped_;
};

// 2023-11-14 22:13:20 UTC
constexpr int64_t T0 = 1700000000;

class PingLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    tool.answer(true);
    app->global<Prefs>().host = "192.0.2.1";
  }
  // Moves the clock by `s` seconds and lets the pings finish.
  void step(double s) { loop.step(s); }
  const Monitor& record() { return app->global<Monitor>(); }

  PingTool tool;
  // Using UTC fixes which date and hour the record files T0 under: hour 22, as the first loop test
  // reads.
  testkit::ScopedTz tz{"UTC"};
  desktop::RecordingNotifier notes;
  desktop::ScopedNotifier scoped_notes{notes};
  testkit::AppLoop loop{T0};
  // app is a reference to the loop's owning pointer, so app.reset() below destroys the application
  // itself.
  std::unique_ptr<fw::App>& app = loop.app;
};

}  // namespace

TEST_F(PingLoop, PingsEveryFiveSecondsIntoTheHourOfTheDay) {
  int redraws = 0;
  auto sub = app->observe_global<Monitor>([&](fw::App&) { ++redraws; });
  monitor::run(*app);
  loop.settle();
  EXPECT_EQ(tool.calls(), 1u);
  // Trace: 4.9 s adds no ping, another 0.1 s reaches 5 s for the second ping, and 5 s more gives
  // the third. Each recorded result notifies the Monitor observers once, giving 3 redraws.
  step(4.9);
  EXPECT_EQ(tool.calls(), 1u);
  step(0.1);
  step(5);
  EXPECT_EQ(tool.calls(), 3u);
  EXPECT_EQ(redraws, 3);
  const Hour& h = record().days.at("2023-11-14")[22];
  EXPECT_EQ(h.ok, 3u);
  EXPECT_EQ(h.ms, 3 * static_cast<double>(12.8f));
  EXPECT_EQ(record().recent.size(), 3u);
}

TEST_F(PingLoop, AnEmptyHostIdles) {
  // With an empty host there is no tool call, no record and no notice over 20 s. Setting a host is
  // picked up at the next 5-second tick.
  app->global<Prefs>().host = "";
  monitor::run(*app);
  loop.settle();
  for (int i = 0; i < 4; ++i) step(5);
  EXPECT_EQ(tool.calls(), 0u);
  EXPECT_TRUE(record().days.empty());
  EXPECT_TRUE(notes.bodies().empty());
  app->global<Prefs>().host = "192.0.2.1";
  step(5);
  EXPECT_EQ(tool.calls(), 1u);
}

TEST_F(PingLoop, PostsLossAndRecovery) {
  // Trace: lost at T0 and at T0+5 (told), lost at T0+10, answered at T0+15. This gives a 15 s
  // outage and three lost pings in hour 22.
  tool.answer(false);
  monitor::run(*app);
  loop.settle();  // lost at T0
  step(5);        // lost at T0+5: told
  EXPECT_THAT(notes.bodies(), ElementsAre("Connection lost"));
  EXPECT_TRUE(notes.notices()[0].category == std::nullopt);
  step(5);  // still lost
  tool.answer(true);
  step(5);  // answered at T0+15
  EXPECT_THAT(notes.bodies(), ElementsAre("Connection lost", "Connection is back after 15s"));
  EXPECT_THAT(record().outages, ElementsAre(std::pair<int64_t, int64_t>{T0, T0 + 15}));
  EXPECT_EQ(record().days.at("2023-11-14")[22].lost, 3u);
}

TEST_F(PingLoop, AlertsOffStoresTheOutageWithoutPosting) {
  // With alerts off, the record still marks the loss as told and stores the outage, but no notice
  // is posted.
  app->global<Prefs>().alerts = false;
  tool.answer(false);
  monitor::run(*app);
  loop.settle();
  step(5);
  EXPECT_TRUE(record().told);
  tool.answer(true);
  step(5);
  EXPECT_TRUE(notes.bodies().empty());
  EXPECT_EQ(record().outages.size(), 1u);
}

TEST_F(PingLoop, EndsWhenTheApplicationIsGone) {
  monitor::run(*app);
  loop.settle();
  // Destroying the application through the reference stops the loop, so two further ticks make no
  // ping.
  app.reset();
  step(5);
  step(5);
  EXPECT_EQ(tool.calls(), 1u);
}
