// The Weekly room: one Monday-to-Sunday week against the same stretch of the
// week before, its average, busiest day and pace, its days and the last
// twelve weeks as bars, its top apps and networks.
#include <fmt/format.h>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "networks/networks.h"
#include "pages/rooms/rooms.h"
#include "pages/rooms/figures.h"
#include "pages/rooms/parts.h"
#include "usage/store.h"

namespace window {

// Every figure and bar here comes from log(), so the network and direction filters apply to the
// whole room; `week` holds the Monday being shown, and `current` is true only when that Monday is
// the one of today's week.
fw::Element MainWindow::weekly(const theme::Theme& t) {
  Logged l = log();
  int64_t today = rooms::today(), monday = week;
  bool current = monday == rooms::monday_of(today);
  rooms::WeekFigures f = rooms::week_figures(*l, monday, today);

  // The day count is the size of f.recorded, the same days later handed to the apps and networks
  // list.
  std::string sub = fmt::format("{} – {} · {} of 7 days recorded", store::long_label(store::key_of(monday)),
                                rooms::short_date(monday + 6), f.recorded.size());
  rooms::Period period{.pair = f.pair,
                       .comparable = f.comparable,
                       .word = current ? "last week by now" : "the week before",
                       .average = f.average,
                       .elapsed = f.elapsed,
                       .peak = f.peak,
                       .current = current,
                       .length = 7,
                       .last = monday + 6,
                       .recorded = f.recorded.size(),
                       .noun = "the week"};
  // The width is read once and given to both the tiles and the apps list, so they lay out for the
  // same viewport.
  float width = window_.viewport().width;

  static constexpr const char* WEEKDAYS[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  std::vector<std::string> labels, titles;
  for (int64_t i = 0; i < 7; ++i) {
    labels.push_back(WEEKDAYS[i]);
    titles.push_back(store::long_label(store::key_of(monday + i)));
  }
  charts::Bars days = rooms::byte_bars(std::move(labels), std::move(titles), dl_series(f.days, t));
  // Days after today open nothing: if today is Wednesday (monday + 2), clicks on indexes 3 to 6
  // are ignored.
  days.on_click = [open = open_day(), monday, today](size_t i) {
    if (monday + static_cast<int64_t>(i) <= today) open(monday + static_cast<int64_t>(i));
  };

  std::vector<std::string> week_labels, week_titles;
  // The labels and titles are built in the order of f.starts, so bar k stands for the week
  // starting at f.starts[k], the list pick_periods is given.
  for (size_t k = 0; k < f.starts.size(); ++k) {
    week_labels.push_back(rooms::short_date(f.starts[k]));
    week_titles.push_back(fmt::format("Week of {}", store::long_label(store::key_of(f.starts[k]))));
  }
  charts::Bars weeks = rooms::byte_bars(std::move(week_labels), std::move(week_titles), dl_series(f.weeks, t));
  rooms::pick_periods(weeks, *this, f.starts, &MainWindow::week);

  return rooms::room_column("weekly").children(
      ui::view_head(fmt::format("Week of {}", rooms::short_date(monday)), std::move(sub), week_stepper(t), t),
      rooms::period_tiles(*this, period, width, t), bars_card("Days", "week-days", std::move(days), t, 160),
      bars_card("Last 12 weeks", "week-weeks", std::move(weeks), t, 180),
      rooms::apps_and_networks(*this, "week-app", f.recorded, app_.global<Networks>(), width, t));
}

}  // namespace window
