// What the Connection page shows, worked out from the application-wide
// values without a window: the grid columns, the figures, the packet-loss map,
// the speed-test chart and the router card's waiting line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/charts.h"
#include "kit/theme.h"
#include "networks/monitor.h"
#include "networks/router.h"

namespace connection {

// Seconds between pings, as the caption says.
inline constexpr int PING_EVERY = 5;
// An outage in progress counts once it has lasted this long.
inline constexpr int64_t OUTAGE_COUNTS_AFTER = 6;

// The column counts of the page's three grids at this viewport width.
struct Columns {
  int figures = 1;
  int details = 1;
  int cards = 1;
  bool operator==(const Columns&) const = default;
};
Columns columns(float viewport);

// "Offline since {}", "Online" or "Checking…".
std::string status(const monitor::Monitor& m);

// The "Latency" figure: its value and the line under it.
struct Figure {
  std::string value;
  std::string line;
};
Figure latency(const monitor::Monitor& m, const std::string& host);

// Today's outages and the seconds offline today at unix time `now`: the
// stored outages that began today plus the one in progress once it has
// lasted `OUTAGE_COUNTS_AFTER` seconds.
size_t outages_today(const monitor::Monitor& m, int64_t now);
int64_t downtime_today(const monitor::Monitor& m, int64_t now);
// "{} outages · {:.1}% of {} pings lost" over today's hours.
std::string downtime_line(const monitor::Monitor& m, int64_t now);

// The last seven days by hour, today on top; a cell per hour with pings.
charts::Heatmap loss_map(const monitor::Monitor& m);
// The newest 16 tests' download speeds, oldest first.
charts::Bars tests_chart(const monitor::Monitor& m, const theme::Theme& t);
// "On demand", "Every hour", "Every {} hours".
std::string schedule(uint8_t test_every);

// What the router card says while it has no rates.
std::string router_waiting(const router::Router& r);
// The router card's caption.
std::string router_caption(const router::Router& r);

}  // namespace connection
