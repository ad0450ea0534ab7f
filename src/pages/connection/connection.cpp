/*
 * Builds the connection page's text and chart data from the monitor state, the router record and
 * the test schedule. `local_day` and `pings_today` map monitor records onto local days.
 * `outages_today` and `downtime_today` count the finished outages that began today, plus the one
 * in progress once it has lasted OUTAGE_COUNTS_AFTER. `loss_map` and `tests_chart` shape the
 * hourly losses and the recent speed tests into chart structures; the other functions return
 * display strings.
 */
#include "pages/connection/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "pages/firewall/builders.h"
#include "pages/rooms/rooms.h"
#include "platform/clock.h"
#include "usage/net.h"
#include "usage/store.h"

namespace connection {

namespace {

// The local day number of a unix time.
int64_t local_day(int64_t unix_seconds) {
  // Uses the clock's local calendar, so days follow the user's time zone.
  std::tm tm = platform::clock().local(unix_seconds);
  return store::days_from_civil(int64_t{tm.tm_year} + 1900, static_cast<uint32_t>(tm.tm_mon + 1),
                                static_cast<uint32_t>(tm.tm_mday));
}

// Today's 24 hours summed: (answered, lost).
std::pair<uint64_t, uint64_t> pings_today(const monitor::Monitor& m) {
  std::pair<uint64_t, uint64_t> sum{0, 0};
  // A day with no record gives (0, 0).
  auto it = m.days.find(store::now().first);
  if (it == m.days.end()) return sum;
  for (const auto& h : it->second) {
    sum.first += h.ok;
    sum.second += h.lost;
  }
  return sum;
}

}  // namespace

Columns columns(float viewport) {
  float w = rooms::content_width(viewport);
  auto capped = [](float n, int most) { return n < 2 ? 1 : std::min(static_cast<int>(n), most); };
  // Example for a content width of 600: (614) / 214 = 2.87 gives 2; (612) / 162 = 3.78 gives 3;
  // 600 / 332 = 1.8 gives 1. Counts under 2 become 1, and the first two are capped at 3 and 5.
  return {capped(std::floor((w + 14) / 214), 3), capped(std::floor((w + 12) / 162), 5),
          std::floor(w / 332) >= 2 ? 2 : 1};
}

std::string status(const monitor::Monitor& m) {
  // An outage in progress comes before anything else; with no readings yet the status is
  // "Checking…".
  if (m.outage_start) return fmt::format("Offline since {}", store::when(*m.outage_start));
  return m.recent.empty() ? "Checking…" : "Online";
}

Figure latency(const monitor::Monitor& m, const std::string& host) {
  Figure f;
  // An empty host means pinging is off. No readings show a dash, and a newest reading with no
  // value shows "No reply".
  if (host.empty()) {
    f.value = "Off";
  } else if (m.recent.empty()) {
    f.value = "–";
  } else {
    const auto& newest = m.recent.back();
    f.value = newest ? fmt::format("{:.0f} ms", *newest) : "No reply";
  }
  double sum = 0;
  size_t answered = 0;
  // The average covers only answered pings; with none answered, the line stays unset.
  for (const auto& r : m.recent)
    if (r) sum += *r, ++answered;
  if (answered) f.line = fmt::format("{:.0f} ms average this hour", sum / static_cast<double>(answered));
  return f;
}

namespace {

// Whether the outage in progress counts yet: from six seconds on.
bool ongoing_counts(const monitor::Monitor& m, int64_t now) {
  return m.outage_start && now - *m.outage_start >= OUTAGE_COUNTS_AFTER;
}

}  // namespace

size_t outages_today(const monitor::Monitor& m, int64_t now) {
  int64_t today = rooms::today();
  // Finished outages count on the local day they began, so one that ran past midnight belongs to
  // the day before.
  auto n = static_cast<size_t>(std::count_if(m.outages.begin(), m.outages.end(),
                                             [&](const auto& o) { return local_day(o.first) == today; }));
  return n + (ongoing_counts(m, now) && local_day(*m.outage_start) == today ? 1 : 0);
}

int64_t downtime_today(const monitor::Monitor& m, int64_t now) {
  int64_t today = rooms::today();
  int64_t total = 0;
  for (const auto& [start, end] : m.outages)
    if (local_day(start) == today) total += std::max<int64_t>(0, end - start);
  if (ongoing_counts(m, now)) total += now - *m.outage_start;
  return total;
}

std::string downtime_line(const monitor::Monitor& m, int64_t now) {
  auto [ok, lost] = pings_today(m);
  uint64_t all = ok + lost;
  // Lost pings as a percentage; with no pings it is 0 rather than a division by zero. Example: 3
  // lost of 600 gives 0.5%.
  double share = all ? static_cast<double>(lost) / static_cast<double>(all) * 100 : 0;
  return fmt::format("{} · {:.1f}% of {} pings lost", rooms::count(outages_today(m, now), "outage"), share, all);
}

charts::Heatmap loss_map(const monitor::Monitor& m) {
  charts::Heatmap map;
  map.max = 100;
  map.colour = firewall::red();
  map.stretch = true;
  int64_t today = rooms::today();
  for (size_t h = 0; h < 24; ++h)
    map.col_labels.push_back(h % 6 == 0 ? std::optional(fmt::format("{:02}", h)) : std::nullopt);
  // Row 0 is today and row 6 is six days ago; each weekday name is cut to 3 characters.
  for (size_t r = 0; r < 7; ++r) map.row_labels.emplace_back(r, std::string(store::WEEKDAYS[store::weekday(today - static_cast<int64_t>(r))], 3));
  // Cells are indexed [hour][row], 24 × 7; hours with no pings stay none.
  map.cells.assign(24, std::vector<std::optional<charts::Cell>>(7));
  for (size_t r = 0; r < 7; ++r) {
    std::string key = store::key_of(today - static_cast<int64_t>(r));
    auto it = m.days.find(key);
    if (it == m.days.end()) continue;
    for (size_t h = 0; h < 24; ++h) {
      const monitor::Hour& hour = it->second[h];
      uint64_t pings = uint64_t{hour.ok} + hour.lost;
      if (pings == 0) continue;
      // Example: 57 answered and 3 lost give 5.0% lost.
      double lost = static_cast<double>(hour.lost) / static_cast<double>(pings) * 100;
      double mean = hour.ok ? hour.ms / hour.ok : 0;
      map.cells[h][r] = charts::Cell{fmt::format("{} {:02}:00", store::label(key), h),
                                     fmt::format("{:.1f}% lost · {:.0f} ms average", lost, mean), lost};
    }
  }
  return map;
}

charts::Bars tests_chart(const monitor::Monitor& m, const theme::Theme& t) {
  charts::Bars bars;
  // At most the 16 latest tests, oldest first.
  size_t first = m.tests.size() > 16 ? m.tests.size() - 16 : 0;
  std::vector<double> down;
  for (size_t i = first; i < m.tests.size(); ++i) {
    const monitor::Test& test = m.tests[i];
    bars.labels.push_back(store::label(store::key_of(local_day(test.at))));
    bars.titles.push_back(store::when(test.at));
    down.push_back(test.down);
  }
  bars.series.push_back(charts::Series{"Download", t.accent, std::move(down)});
  bars.fmt = [](double v) { return net::fmt_speed(v); };
  return bars;
}

std::string schedule(uint8_t test_every) {
  if (test_every == 0) return "On demand";
  if (test_every == 1) return "Every hour";
  return fmt::format("Every {} hours", test_every);
}

std::string router_waiting(const router::Router& r) {
  // A known device with no rates yet is being read; a failed discovery asks for UPnP; otherwise
  // the search is still running.
  if (r.device) return "Reading the router…";
  if (r.missing) return "No UPnP router answered. Turn on UPnP in the router's settings.";
  return "Looking for the router…";
}

std::string router_caption(const router::Router& r) {
  return r.device ? fmt::format("{} · every device, over UPnP", *r.device) : "Over UPnP";
}

}  // namespace connection
