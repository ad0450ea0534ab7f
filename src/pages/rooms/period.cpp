// The period stepper of the Daily, Weekly and Monthly rooms and the summary
// helpers of the usage rooms.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "pages/rooms/rooms.h"
#include "usage/store.h"

namespace rooms {

std::optional<std::string> compare(uint64_t current, uint64_t previous, std::string_view word) {
  // No previous total leaves no ratio to take, so there is no comparison text.
  if (previous == 0) return std::nullopt;
  // r is the percentage change: 150 against 120 gives 25, read "+25% vs word". A fall keeps the
  // number's own minus, so 999 against 1000 (r = −0.1) would print "-0%" without the branch below.
  double r = (static_cast<double>(current) / static_cast<double>(previous) - 1) * 100;
  // A change either way that rounds to 0 reads "0%"; equal totals keep "+0%".
  if (current != previous && std::nearbyint(r) == 0) return fmt::format("0% vs {}", word);
  return fmt::format("{}{:.0f}% vs {}", r >= 0 ? "+" : "", r, word);
}

std::optional<std::tuple<uint32_t, uint64_t, uint64_t>> busiest_hour(const store::Day* day) {
  if (!day) return std::nullopt;
  uint32_t best = 0;
  uint64_t max = 0, all = 0;
  for (uint32_t h = 0; h < 24; ++h) {
    uint64_t v = day->hours[h].sum();
    all += v;
    // `>=` hands the best hour to any later hour that ties it; all collects the day's hourly sum
    // on the way.
    if (v >= max) {
      max = v;
      best = h;
    }
  }
  if (max == 0) return std::nullopt;
  return std::tuple{best, max, all};
}

store::Pair sum(const store::Log& log, int64_t from, int64_t to) {
  store::Pair total;
  // Half-open: from 10 to 13 covers days 10, 11 and 12; days missing from the log add nothing.
  for (int64_t n = from; n < to; ++n) {
    auto it = log.days.find(store::key_of(n));
    if (it != log.days.end()) total += it->second.total;
  }
  return total;
}

std::string short_date(int64_t day_number) {
  store::Civil c = store::civil_from_days(day_number);
  return fmt::format("{} {}", store::short_month(c.month), c.day);
}

int64_t today() { return store::parse(store::now().first).value_or(0); }
// Day 0 was a Thursday.
int64_t monday_of(int64_t n) { return n - (((n + 3) % 7) + 7) % 7; }

std::string step_month(std::string_view month, int step) {
  auto [y, m] = store::split_month(month);
  // Months are counted from year 0: "2026-01" − 1 gives index 24311, year 2025, month 24311 −
  // 24300 + 1 = 12, so "2025-12".
  int64_t index = y * 12 + static_cast<int64_t>(m) - 1 + step;
  // Integer division truncates toward zero, so a negative index steps down 11 first to floor: −1
  // gives year −1, month 12.
  int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
  return fmt::format("{:04}-{:02}", year, index - year * 12 + 1);
}

fw::Element pair_cols(int columns, fw::Element a, fw::Element b) {
  return fw::div().grid(columns).gap(12).children(std::move(a), std::move(b));
}

// 2 × 500 + 12 is two 500 px cards and their gap: 1012 px of content width.
int pair_columns(float viewport) {
  // Side by side only where each card's rows keep their whole sub-line.
  return content_width(viewport) >= 2 * 500 + 12 ? 2 : 1;
}

}  // namespace rooms

namespace window {

// The back-to-now button appears only away from the current period. The next arrow takes a click
// only when the shown period lies before now, and is dimmed otherwise. step(0) jumps back to now.
fw::Element MainWindow::stepper(std::string now_label, bool current, bool later, std::function<void(int)> step,
                                const theme::Theme& t) {
  auto button = [&](const char* id) {
    // The hover colour is copied, so the style closure holds no reference to t.
    fw::Hsla hover = t.hover;
    return ui::btn_base(id, t).bg(t.card).hover([hover](fw::Style& s) { s.background = hover; });
  };
  auto clicked = [this, step](int n) {
    return [this, step, n](const fw::MouseEvent&, fw::Window&, fw::App&) {
      // Each click runs step, then notify, so the room redraws for the new period.
      step(n);
      notify();
    };
  };
  auto row = fw::div().flex().items_center().gap(0.5f * fw::REM);
  if (!current) row.child(button("step-now").child(std::move(now_label)).on_click(clicked(0)));
  row.child(button("step-prev").child(theme::icon("caret-left", t.muted, 13)).on_click(clicked(-1)));
  auto next = button("step-next");
  if (later) {
    next.child(theme::icon("caret-right", t.muted, 13)).on_click(clicked(1));
  } else {
    next.child(theme::icon("caret-right", t.muted.opacity(0.4f), 13));
  }
  return std::move(row).child(std::move(next));
}

fw::Element MainWindow::day_stepper(const theme::Theme& t) {
  int64_t now = rooms::today();
  // A day key that does not parse counts as today.
  int64_t shown = store::parse(day).value_or(now);
  return stepper("Today", shown == now, shown < now,
                 [this, shown](int n) { day = n == 0 ? store::date(0) : store::key_of(shown + n); }, t);
}

fw::Element MainWindow::week_stepper(const theme::Theme& t) {
  int64_t monday = rooms::monday_of(rooms::today());
  return stepper("This week", week == monday, week < monday, [this, monday](int n) {
    // week holds a Monday's day number, so each step moves it by 7 days.
    week = n == 0 ? monday : week + 7 * n;
  }, t);
}

fw::Element MainWindow::month_stepper(const theme::Theme& t) {
  std::string now = store::month(0);
  // Keys compare as strings, which orders zero-padded "YYYY-MM" keys by date.
  return stepper("This month", month == now, month < now, [this, now](int n) {
    month = n == 0 ? now : rooms::step_month(month, n);
  }, t);
}

std::vector<fw::Element> MainWindow::split_tiles(store::Pair p, std::string_view period, const theme::Theme& t) {
  std::vector<fw::Element> out;
  if (dir != Dir::Both) return out;
  // The total is at least 1, so an empty pair shows 0% rather than dividing by zero; 3 GB down and
  // 1 GB up give 75% and 25%.
  double all = static_cast<double>(std::max<uint64_t>(p.sum(), 1));
  auto tile = [&](const char* label, uint64_t v) {
    return ui::stat(label, fw::fmt_bytes(v, 1), fmt::format("{:.0f}% of {}", static_cast<double>(v) / all * 100, period), t);
  };
  out.push_back(tile("Download", p.down));
  out.push_back(tile("Upload", p.up));
  return out;
}

}  // namespace window
