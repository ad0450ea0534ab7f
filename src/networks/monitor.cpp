/*
 * Keeps the connection-quality record and runs the ping loop that feeds it. `run` starts
 * `ping_pass`, which runs `ping` in the background and, back on the main thread, passes the result
 * to `Monitor::record` inside `update_global`. It then posts any returned text if alerts are on
 * and schedules itself again 5 seconds later. `record` adds the result to the recent list and the
 * hour's counters, then moves the outage state. `write_json` and `read_json` give the saved form,
 * with an optional float for `ms`, `down` and `up`.
 */
#include "networks/monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/desktop.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "usage/settings.h"
#include "usage/store.h"

namespace monitor {

namespace {

constexpr int64_t SHORTEST_OUTAGE = 5;  // seconds; shorter ones are not stored
const fw::Duration PAUSE = fw::seconds(5);

// The outage state after one result at `now`; the text to tell, if any.
std::optional<std::string> outage(Monitor& m, bool answered, int64_t now) {
  // Example: a ping lost at 100 and another at 105 gives "Connection lost" at 105. An answer at
  // 110 stores (100, 110) and gives "Connection is back after 10s".
  if (!m.outage_start) {
    if (!answered) m.outage_start = now;
    return std::nullopt;
  }
  int64_t start = *m.outage_start;
  if (!answered) {
    // A repeat failure at or before the start time, as after a clock step back, tells nothing yet.
    if (m.told || now <= start) return std::nullopt;
    m.told = true;
    return "Connection lost";
  }
  m.outage_start.reset();
  // An outage that never got "Connection lost" is still stored, but ends silently at the next
  // check.
  if (now - start <= SHORTEST_OUTAGE) return std::nullopt;
  push_limited(m.outages, std::pair{start, now}, OUTAGES);
  if (!m.told) return std::nullopt;
  m.told = false;
  return fmt::format("Connection is back after {}", duration(now - start));
}

// A float of the file. A value that was not finite is written as null and
// reads back as 0, so one bad figure cannot cost the whole history.
bool read_float(json::Reader& r, double& d) {
  std::optional<double> v;
  if (!r.read(v)) return false;
  d = v.value_or(0);
  return true;
}

bool read_hour(json::Reader& r, Hour& h) {
  // Reset first, so keys missing from the file stay zero.
  h = Hour{};
  return r.object([&](std::string_view k) {
    if (k == "ok") return r.read(h.ok);
    if (k == "lost") return r.read(h.lost);
    if (k == "ms") return read_float(r, h.ms);
    return r.skip();
  });
}

bool read_day(json::Reader& r, std::array<Hour, 24>& day) {
  size_t n = 0;
  bool ok = r.array([&](size_t i) {
    // A day needs exactly 24 hours: an extra entry fails here and a short day fails after the
    // loop.
    if (i >= day.size()) return r.fail("a day holds 24 hours");
    ++n;
    return read_hour(r, day[i]);
  });
  return ok && (n == day.size() || r.fail("a day holds 24 hours"));
}

bool read_outage(json::Reader& r, std::pair<int64_t, int64_t>& o) {
  size_t n = 0;
  bool ok = r.array([&](size_t i) {
    // Exactly two numbers; a third fails at once and fewer fail after the loop.
    if (i >= 2) return r.fail("an outage is [start, end]");
    ++n;
    return r.read(i == 0 ? o.first : o.second);
  });
  return ok && (n == 2 || r.fail("an outage is [start, end]"));
}

bool read_test(json::Reader& r, Test& t) {
  t = Test{};
  return r.object([&](std::string_view k) {
    if (k == "at") return r.read(t.at);
    if (k == "down") return read_float(r, t.down);
    if (k == "up") return read_float(r, t.up);
    return r.skip();
  });
}

// The round-trip time of a ping reply: the number after the first "time=".
std::optional<float> reply_time(std::string_view out) {
  size_t at = out.find("time=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = out.substr(at + 5);
  // Example: "64 bytes … time=12.3 ms" cuts to "12.3". The whole rest must parse, so "time=<1"
  // gives none.
  rest = rest.substr(0, rest.find("time="));
  rest = rest.substr(0, rest.find(' '));
  float ms = 0;
  auto res = std::from_chars(rest.data(), rest.data() + rest.size(), ms);
  if (res.ec != std::errc() || res.ptr != rest.data() + rest.size() || !std::isfinite(ms)) return std::nullopt;
  return ms;
}

void ping_pass(fw::App& app) {
  std::string host = app.global<Prefs>().host;
  // The host is read again on each pass, so a changed host takes effect on the next ping. An empty
  // one only waits.
  auto again = [](fw::App& a) { ping_pass(a); };
  if (host.empty()) {
    app.after(PAUSE, again);
    return;
  }
  app.spawn([host] { return ping(host); },
            [again](std::optional<float> result, fw::App& a) {
              // Both times are taken when the result arrives, not when the echo was sent.
              int64_t now = platform::clock().wall();
              auto at = store::now();
              auto text = a.update_global<Monitor>([&](Monitor& m, fw::App&) { return m.record(result, now, at); });
              if (text && a.global<Prefs>().alerts) desktop::post(*text);
              a.after(PAUSE, again);
            });
}

}  // namespace

std::optional<std::string> Monitor::record(std::optional<float> result, int64_t now,
                                           const std::pair<std::string, uint32_t>& at) {
  push_limited(recent, result, RECENT);
  // The first sample of a date creates 24 zeroed hours. An hour above 23 counts in hour 23.
  Hour& hour = days.try_emplace(at.first).first->second[std::min<uint32_t>(at.second, 23)];
  if (result) {
    ++hour.ok;
    hour.ms += static_cast<double>(*result);
  } else {
    ++hour.lost;
  }
  return outage(*this, result.has_value(), now);
}

void write_json(json::Writer& w, const Monitor& m) {
  w.begin_object();
  w.key("days");
  w.begin_object();
  for (const auto& [date, hours] : m.days) {
    w.key(date);
    w.begin_array();
    for (const Hour& h : hours) {
      w.begin_object();
      w.field("ok", h.ok);
      w.field("lost", h.lost);
      w.field("ms", h.ms);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  w.key("outages");
  w.begin_array();
  for (const auto& [start, end] : m.outages) {
    w.begin_array();
    w.value(start);
    w.value(end);
    w.end_array();
  }
  w.end_array();
  w.key("tests");
  w.begin_array();
  for (const Test& t : m.tests) {
    w.begin_object();
    w.field("at", t.at);
    w.field("down", t.down);
    w.field("up", t.up);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

bool read_json(json::Reader& r, Monitor& m) {
  // Reset so absent sections are empty and the memory-only fields start fresh.
  m = Monitor{};
  return r.object([&](std::string_view k) {
    if (k == "days") {
      return r.map([&](std::string_view date) {
        std::array<Hour, 24> day{};
        if (!read_day(r, day)) return false;
        m.days[std::string(date)] = day;  // a repeated date keeps the later value
        return true;
      });
    }
    if (k == "outages") {
      return r.array([&](size_t) { return read_outage(r, m.outages.emplace_back()); });
    }
    if (k == "tests") {
      return r.array([&](size_t) { return read_test(r, m.tests.emplace_back()); });
    }
    return r.skip();
  });
}

// Seconds are dropped past an hour: 3661 gives "1h 1m", 90 gives "1m 30s".
std::string duration(int64_t s) {
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
  return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
}

std::optional<float> ping(const std::string& host) {
  if (host.empty() || host.front() == '-') return std::nullopt;
  // Numeric output, one echo, a 2-second wait for the reply, and 10 seconds for the whole tool.
  platform::ProcessRequest request{{"/bin/ping", "-n", "-c", "1", "-W", "2", host}, {}, std::chrono::seconds(10)};
  auto out = platform::runner().run(request);
  // The exit status is not checked; only a "time=" in the output gives a result.
  if (!out) return std::nullopt;
  return reply_time(out->out);
}

// Each call starts its own self-rescheduling chain.
void run(fw::App& app) { ping_pass(app); }

}  // namespace monitor
