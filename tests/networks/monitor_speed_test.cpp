// Speed tests: curl against a loopback speed-test service, the completion
// and the schedule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "http_server.h"
#include "platform/desktop.h"
#include "networks/monitor.h"
#include "platform/process.h"
#include "usage/settings.h"
#include "usage/store.h"
#include "app_loop.h"
#include "testkit.h"

using monitor::Monitor;
using ::testing::ElementsAre;

namespace {

// This is the only body the notifier gets for any failed test: an error status, a short transfer
// or no service.
constexpr const char* FAILED = "Speed test failed. Check your connection and try again.";
// The loop's virtual clock starts here, so a test started at once is stamped T0.
constexpr int64_t T0 = 1700000000;

testkit::HttpResponse reply(int status, std::string body) {
  testkit::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The loopback service answers only the exact 25,000,000-byte download and the upload POST. Any
// other request gets a 404 with an HTML body.
testkit::HttpResponse speed_service(const testkit::HttpRequest& req) {
  if (req.method == "GET" && req.target == "/__down?bytes=25000000") return reply(200, std::string(25000000, 'x'));
  if (req.method == "POST" && req.target == "/__up") return reply(200, "ok");
  return reply(404, "<html>not here</html>");
}

// `home` and the notifier are declared before `loop`, so they are built before the app inside it
// and destroyed after it. `app` is a reference to the loop's own pointer.
class SpeedTest : public ::testing::Test {
 protected:
  const Monitor& record() { return app->global<Monitor>(); }
  // Moves the clock a minute at a time, letting each test finish.
  void minutes(int n) {
    for (int i = 0; i < n; ++i) loop.step(60);
  }

  testkit::TempHome home;
  desktop::RecordingNotifier notes;
  desktop::ScopedNotifier scoped_notes{notes};
  testkit::AppLoop loop{T0};
  std::unique_ptr<fw::App>& app = loop.app;
};

}  // namespace

TEST_F(SpeedTest, MeasuresBothDirectionsAgainstTheService) {
  testkit::HttpServer service(speed_service);
  int redraws = 0;
  auto sub = app->observe_global<Monitor>([&](fw::App&) { ++redraws; });
  monitor::start_test(*app, service.url());
  EXPECT_TRUE(record().testing);
  // Starting the test sets `testing` and notifies observers once. Finishing clears it and notifies
  // a second time.
  EXPECT_EQ(redraws, 1);
  loop.settle();

  EXPECT_FALSE(record().testing);
  ASSERT_EQ(record().tests.size(), 1u);
  const monitor::Test& t = record().tests[0];
  EXPECT_EQ(t.at, T0);
  EXPECT_GT(t.down, 0);
  EXPECT_GT(t.up, 0);
  EXPECT_TRUE(notes.bodies().empty());
  EXPECT_EQ(redraws, 2);

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/__down?bytes=25000000");
  EXPECT_EQ(requests[1].target, "/__up");
  // The download is requested before the upload. The upload sends a 10,000,000-byte body, shown
  // here in the server's summarised form.
  EXPECT_EQ(requests[1].body, "<10000000 bytes>");

  auto saved = store::read<Monitor>(store::file("monitor.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tests, record().tests);
}

// Only a 200 answer carrying every byte is a measurement; an error page, a
// short body or no service at all is a failed test.
TEST_F(SpeedTest, FailsUnlessTheWholeTransferSucceeded) {
  struct Case {
    const char* name;
    testkit::HttpServer::Handler handler;
    // The number of requests the service should see. A failed download stops before any upload
    // (1), while a refused upload comes after a good download (2).
    size_t requests;
  };
  auto down_with = [](int status, size_t size) {
    return [=](const testkit::HttpRequest& req) -> testkit::HttpResponse {
      if (req.target.starts_with("/__down")) return reply(status, std::string(size, 'x'));
      return speed_service(req);
    };
  };
  const std::vector<Case> cases = {
      {"error page", down_with(404, 3000), 1},
      {"error status with a full body", down_with(500, 25000000), 1},
      {"short body", down_with(200, 1000), 1},
      {"upload refused",
       [](const testkit::HttpRequest& req) -> testkit::HttpResponse {
         if (req.target == "/__up") return reply(500, "<html>upload failed</html>");
         return speed_service(req);
       },
       2},
  };
  for (const Case& c : cases) {
    notes.clear();
    // The file is removed first, so the check below shows that the failed run itself wrote
    // `monitor.json`.
    std::remove(store::file("monitor.json").c_str());
    testkit::HttpServer service(c.handler);
    monitor::start_test(*app, service.url());
    loop.settle();
    EXPECT_FALSE(record().testing) << c.name;
    EXPECT_TRUE(record().tests.empty()) << c.name;
    EXPECT_EQ(service.requests().size(), c.requests) << c.name;
    EXPECT_THAT(notes.bodies(), ElementsAre(FAILED)) << c.name;
    EXPECT_FALSE(notes.notices()[0].category) << c.name;
    EXPECT_TRUE(testkit::exists(store::file("monitor.json"))) << c.name;
  }
}

TEST_F(SpeedTest, NoServiceIsAFailedTest) {
  std::string url;
  {
    // The server closes at the end of this block, leaving a URL where nothing listens.
    testkit::HttpServer gone(speed_service);
    url = gone.url();
  }
  monitor::start_test(*app, url);
  loop.settle();
  EXPECT_TRUE(record().tests.empty());
  EXPECT_THAT(notes.bodies(), ElementsAre(FAILED));
}


// ---------------------------------------------------------------- curl's side

namespace {

// curl, answering each transfer with a "-w" line made by `line(upload)`.
class FakeCurl {
 public:
  // Each process request is answered by printing `line(upload)`, where `upload` is whether the
  // request carries stdin input. `runner_` is declared before `scoped_`, so the runner outlives
  // its installation.
  explicit FakeCurl(std::function<std::string(bool upload)> line)
      : runner_([line = std::move(line)](const platform::ProcessRequest& r) {
          return testkit::prints(line(r.input.has_value()))(r);
        }),
        scoped_(runner_) {}
  std::vector<platform::ProcessRequest> calls() const { return runner_.calls(); }
  size_t downloads() const {
    size_t n = 0;
    // Only uploads pass a body on stdin, so calls without input are downloads.
    for (const auto& c : calls()) n += !c.input;
    return n;
  }

 private:
  platform::RecordingRunner runner_;
  platform::ScopedRunner scoped_;
};

// Each line is the speed, the HTTP status and the byte count, matching the sizes requested. The
// trailing newline on the download line checks that whitespace is trimmed.
std::string success(bool upload) { return upload ? "5000000 200 10000000" : "12500000.000 200 25000000\n"; }
// A zero speed with status 000 is what the code under test must read as no result.
std::string failure(bool) { return "0 000 0"; }

}  // namespace

TEST(SpeedCurl, AsksForTheSpeedTheStatusAndTheSize) {
  FakeCurl curl(success);
  EXPECT_EQ(monitor::curl("http://127.0.0.1:9/__down?bytes=25000000", std::nullopt), 12500000.0);
  EXPECT_EQ(monitor::curl("http://127.0.0.1:9/__up", std::string(10000000, '\0')), 5000000.0);
  auto calls = curl.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[0].argv, ElementsAre("/usr/bin/curl", "-s", "-o", "/dev/null", "--max-time", "60", "-w",
                                         "%{speed_download} %{http_code} %{size_download}",
                                         "http://127.0.0.1:9/__down?bytes=25000000"));
  EXPECT_FALSE(calls[0].input);
  EXPECT_THAT(calls[1].argv, ElementsAre("/usr/bin/curl", "-s", "-o", "/dev/null", "--max-time", "60", "-w",
                                         "%{speed_upload} %{http_code} %{size_upload}", "http://127.0.0.1:9/__up",
                                         "--data-binary", "@-"));
  ASSERT_TRUE(calls[1].input);
  EXPECT_EQ(*calls[1].input, std::string(10000000, '\0'));
}

TEST(SpeedCurl, ReadsOnlyACompleteSuccessfulTransfer) {
  // A line counts only with exactly three fields, a finite positive speed, status 200, and a size
  // equal to the `bytes=` asked for. Surrounding whitespace is allowed.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {" 2048.5 200 25000000 \n", 2048.5},
      {"0.000 200 25000000", std::nullopt},
      {"-5 200 25000000", std::nullopt},
      {"inf 200 25000000", std::nullopt},
      {"nan 200 25000000", std::nullopt},
      {"2048 404 25000000", std::nullopt},
      {"2048 200 24999999", std::nullopt},
      {"2048 200 25000001", std::nullopt},
      {"2048", std::nullopt},
      {"2048 200", std::nullopt},
      {"2048 200 25000000 extra", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    FakeCurl curl([&](bool) { return line; });
    EXPECT_EQ(monitor::curl("http://127.0.0.1:9/__down?bytes=25000000", std::nullopt), want) << line;
  }
}

TEST(SpeedCurl, AMissingToolGivesNone) {
  platform::RecordingRunner missing(testkit::missing_program());
  platform::ScopedRunner scoped(missing);
  EXPECT_EQ(monitor::curl("http://127.0.0.1:9/__up", std::string(10, '\0')), std::nullopt);
}

TEST_F(SpeedTest, ASecondRequestWhileRunningIsIgnored) {
  FakeCurl curl(success);
  monitor::start_test(*app, "http://127.0.0.1:9");
  monitor::start_test(*app, "http://127.0.0.1:9");
  loop.settle();
  // The second start is dropped: only one download and one upload run.
  EXPECT_EQ(curl.calls().size(), 2u);
  EXPECT_EQ(record().tests.size(), 1u);
  monitor::start_test(*app, "http://127.0.0.1:9");
  loop.settle();
  EXPECT_EQ(record().tests.size(), 2u);
}

TEST_F(SpeedTest, KeepsTheLast50Tests) {
  FakeCurl curl(success);
  app->update_global<Monitor>([](Monitor& m, fw::App&) {
    for (int64_t i = 0; i < 50; ++i) m.tests.push_back(monitor::Test{i, 1.0, 1.0});
  });
  monitor::start_test(*app, "http://127.0.0.1:9");
  loop.settle();
  ASSERT_EQ(record().tests.size(), 50u);
  // At the 50-test cap the oldest record (at 0) goes, and the new one is appended with the success
  // speeds at T0.
  EXPECT_EQ(record().tests.front().at, 1);
  EXPECT_EQ(record().tests.back(), (monitor::Test{T0, 12500000.0, 5000000.0}));
}

// ---------------------------------------------------------------- the schedule

TEST_F(SpeedTest, ScheduleOffStartsNothingButARequestStillRuns) {
  FakeCurl curl(success);
  monitor::schedule(*app, [](fw::App&) { return false; }, "http://127.0.0.1:9");
  loop.settle();
  // With `test_every` left at its default, 180 minutes pass with no download. A manual request
  // still runs.
  minutes(180);
  EXPECT_EQ(curl.downloads(), 0u);
  monitor::start_test(*app, "http://127.0.0.1:9");
  loop.settle();
  EXPECT_EQ(curl.downloads(), 1u);
}

TEST_F(SpeedTest, ScheduleSkipsAMeteredNetwork) {
  FakeCurl curl(success);
  app->global<Prefs>().test_every = 1;
  bool metered = true;
  monitor::schedule(*app, [&](fw::App&) { return metered; }, "http://127.0.0.1:9");
  loop.settle();
  // The predicate returns `metered`. While it is true, two hours pass untested even with a
  // one-hour interval, and the test runs within a minute of it turning false.
  minutes(120);
  EXPECT_EQ(curl.downloads(), 0u);
  metered = false;
  minutes(1);
  EXPECT_EQ(curl.downloads(), 1u);
}

TEST_F(SpeedTest, ScheduleRunsWhenTheLastTestIsOldEnough) {
  FakeCurl curl(success);
  app->global<Prefs>().test_every = 2;
  app->global<Monitor>().tests.push_back(monitor::Test{T0 - 3 * 3600, 1.0, 1.0});
  monitor::schedule(*app, [](fw::App&) { return false; }, "http://127.0.0.1:9");
  loop.settle();
  // The last test is 3 hours old against a 2-hour interval, so one runs as soon as the schedule
  // starts. The next is due at T0 + 7,200 s, after the 120th minute.
  EXPECT_EQ(curl.downloads(), 1u);
  EXPECT_EQ(record().tests.back().at, T0);
  minutes(119);
  EXPECT_EQ(curl.downloads(), 1u);
  minutes(1);
  EXPECT_EQ(curl.downloads(), 2u);
}

TEST_F(SpeedTest, ScheduleWaitsAFullIntervalAfterAFailedTest) {
  FakeCurl curl(failure);
  app->global<Prefs>().test_every = 1;
  monitor::schedule(*app, [](fw::App&) { return false; }, "http://127.0.0.1:9");
  loop.settle();
  EXPECT_EQ(curl.downloads(), 1u);
  EXPECT_THAT(notes.bodies(), ElementsAre(FAILED));
  // A failed test adds no record, yet the next attempt still waits the full 60 minutes from this
  // one.
  minutes(59);
  EXPECT_EQ(curl.downloads(), 1u);
  minutes(1);
  EXPECT_EQ(curl.downloads(), 2u);
}
