// Connection quality: ping counts per day and hour, outages and speed tests,
// with the ping loop and the speed-test schedule that feed them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "build_settings.h"
#include "framework/app.h"
#include "framework/json.h"

namespace monitor {

// One local hour of one day.
struct Hour {
  uint32_t ok = 0;    // pings answered
  uint32_t lost = 0;  // pings not answered
  double ms = 0;      // sum of the answered round-trip times

  bool operator==(const Hour&) const = default;
};

// One completed speed test; speeds in bytes per second.
struct Test {
  int64_t at = 0;
  double down = 0;
  double up = 0;

  bool operator==(const Test&) const = default;
};

inline constexpr size_t RECENT = 720;
inline constexpr size_t OUTAGES = 50;
inline constexpr size_t TESTS = 50;

// Appends `v`, dropping the oldest entries so that at most `limit` remain.
template <class Q, class V>
void push_limited(Q& q, V&& v, size_t limit) {
  while (q.size() >= limit) q.pop_front();
  q.push_back(std::forward<V>(v));
}

struct Monitor {
  // Saved in "monitor.json".
  std::map<std::string, std::array<Hour, 24>> days;
  std::deque<std::pair<int64_t, int64_t>> outages;  // (start, end), oldest first
  std::deque<Test> tests;                            // oldest first
  // Memory only.
  std::deque<std::optional<float>> recent;  // round-trip ms, none for a lost ping
  std::optional<int64_t> outage_start;
  bool told = false;  // "Connection lost" was given for the current outage
  bool testing = false;

  // Adds one ping result taken at Unix second `now` in (date key, local hour)
  // `at`. Returns the outage notification it gives rise to, if any.
  std::optional<std::string> record(std::optional<float> result, int64_t now,
                                    const std::pair<std::string, uint32_t>& at);
};

void write_json(json::Writer& w, const Monitor& m);
bool read_json(json::Reader& r, Monitor& m);

// ---------------------------------------------------------------- ping loop

// "59s", "1m 0s", "25h 1m".
std::string duration(int64_t seconds);
// One echo to `host` through the ping tool; the round-trip time in ms, or none.
// A host that would read as an option of the tool is refused.
std::optional<float> ping(const std::string& host);
// Pings the chosen host every 5 seconds into the application-wide Monitor.
void run(fw::App& app);

// ---------------------------------------------------------------- speed tests

inline constexpr uint64_t DOWN_BYTES = 25000000;
inline constexpr uint64_t UP_BYTES = 10000000;

// Starts one speed test against `base` unless one is running.
void start_test(fw::App& app, std::string base = build::SPEED_URL);
// One transfer with curl: a download of DOWN_BYTES from `url`, or an upload of
// `body` to it. The mean speed in bytes per second, or none unless the server
// answered 200 and every byte went through.
std::optional<double> curl(const std::string& url, std::optional<std::string> body);
// Whether the current network is metered; read on the main thread.
using Metered = std::function<bool(fw::App&)>;
// Every 60 seconds: a speed test every `test_every` hours, never while metered.
void schedule(fw::App& app, Metered metered, std::string base = build::SPEED_URL);

}  // namespace monitor
