// Speed tests: a download and an upload through curl, on request or on a schedule.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "networks/monitor.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "usage/settings.h"
#include "usage/store.h"

namespace monitor {

namespace {

using Speeds = std::optional<std::pair<double, double>>;

// How often `schedule_pass` checks whether a test is due.
const fw::Duration SCHEDULE_PAUSE = fw::seconds(60);

std::string_view trim(std::string_view s) {
  const char* space = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(space);
  if (a == std::string_view::npos) return {};
  // An all-whitespace string gives an empty view.
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

template <class N>
bool parse_whole(std::string_view s, N& out) {
  // The whole string must be consumed: "12x" or an empty field fails.
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// curl's "-w" line "SPEED HTTP_CODE SIZE": the speed when the server answered
// 200 and `expect` bytes went through. An error page is not a measurement.
std::optional<double> transfer_speed(std::string_view out, uint64_t expect) {
  out = trim(out);
  // Two single spaces are needed. A doubled space leaves an empty field, which fails to parse.
  // Example: "2500000.000 200 25000000" with `expect` 25000000 gives 2500000.
  size_t a = out.find(' ');
  size_t b = a == std::string_view::npos ? a : out.find(' ', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  double speed = 0;
  uint64_t size = 0;
  if (!parse_whole(out.substr(0, a), speed) || !std::isfinite(speed) || speed <= 0) return std::nullopt;
  if (out.substr(a + 1, b - a - 1) != "200") return std::nullopt;
  if (!parse_whole(out.substr(b + 1), size) || size != expect) return std::nullopt;
  return speed;
}

Speeds measure(const std::string& base) {
  // The download size in the URL matches DOWN_BYTES, the size `curl` expects for a download. The
  // upload of zero bytes runs only after a good download.
  auto down = curl(base + "/__down?bytes=25000000", std::nullopt);
  if (!down) return std::nullopt;
  auto up = curl(base + "/__up", std::string(UP_BYTES, '\0'));
  if (!up) return std::nullopt;
  return std::pair{*down, *up};
}

void complete(Speeds result, fw::App& app) {
  app.update_global<Monitor>([&](Monitor& m, fw::App&) {
    // Cleared on success and failure alike, so a later test can start. The file is saved either
    // way.
    m.testing = false;
    if (result) push_limited(m.tests, Test{platform::clock().wall(), result->first, result->second}, TESTS);
    store::save(store::file("monitor.json"), m);
  });
  if (!result) desktop::post("Speed test failed. Check your connection and try again.");
}

struct Schedule {
  Metered metered;
  std::string base;
  int64_t last_attempt = 0;
};

void schedule_pass(fw::App& app, const std::shared_ptr<Schedule>& s) {
  int64_t every = app.global<Prefs>().test_every;
  const auto& tests = app.global<Monitor>().tests;
  int64_t last_test = tests.empty() ? 0 : tests.back().at;
  if (every != 0 && !s->metered(app)) {
    int64_t now = platform::clock().wall();
    // Measured from the later of the last attempt and the last completed test. Example:
    // `test_every` 6 and a last test at 1000 make the next due at 22600. A failed attempt also
    // waits the full interval.
    if (now - std::max(s->last_attempt, last_test) >= every * 3600) {
      // Set even when `start_test` returns because a test is already running.
      s->last_attempt = now;
      start_test(app, s->base);
    }
  }
  app.after(SCHEDULE_PAUSE, [s](fw::App& a) { schedule_pass(a, s); });
}

}  // namespace

std::optional<double> curl(const std::string& url, std::optional<std::string> body) {
  uint64_t expect = body ? body->size() : DOWN_BYTES;
  // The response body is discarded; "-w" prints the single line that `transfer_speed` reads.
  std::vector<std::string> argv{"/usr/bin/curl", "-s", "-o", "/dev/null", "--max-time", "60", "-w"};
  argv.emplace_back(body ? "%{speed_upload} %{http_code} %{size_upload}"
                         : "%{speed_download} %{http_code} %{size_download}");
  argv.push_back(url);
  if (body) {
    argv.emplace_back("--data-binary");
    // "@-" makes curl read the upload body from standard input, which carries `body`.
    argv.emplace_back("@-");
  }
  // curl's own limit ends the transfer; this one only guards against a stuck tool.
  platform::ProcessRequest request{std::move(argv), std::move(body), std::chrono::seconds(75)};
  auto out = platform::runner().run(request);
  if (!out) return std::nullopt;
  return transfer_speed(out->out, expect);
}

void start_test(fw::App& app, std::string base) {
  if (app.global<Monitor>().testing) return;
  // `testing` is checked and set on the main thread before the spawn. A second call before
  // `complete` therefore returns at once.
  app.update_global<Monitor>([](Monitor& m, fw::App&) { m.testing = true; });
  app.spawn([base = std::move(base)] { return measure(base); }, complete);
}

void schedule(fw::App& app, Metered metered, std::string base) {
  // The shared Schedule lives on in the captures of each rescheduled pass.
  schedule_pass(app, std::make_shared<Schedule>(Schedule{std::move(metered), std::move(base)}));
}

}  // namespace monitor
