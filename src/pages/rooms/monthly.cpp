// The Monthly room: one calendar month against the same part of the month
// before, its average, busiest day and pace, its days and the last twelve
// months as bars, its top apps and networks.
#include <fmt/format.h>

#include "kit/ui.h"
#include "networks/networks.h"
#include "pages/rooms/rooms.h"
#include "pages/rooms/figures.h"
#include "pages/rooms/parts.h"
#include "usage/store.h"

namespace window {

namespace {

// "March 2026".
std::string month_title(const std::string& month) {
  // The key splits into a year and a 1-based month number; MONTHS is indexed from 0, hence m − 1.
  auto [year, m] = store::split_month(month);
  return fmt::format("{} {}", store::MONTHS[m - 1], year);
}

}  // namespace

fw::Element MainWindow::monthly(const theme::Theme& t) {
  Logged l = log();
  float width = window_.viewport().width;
  int64_t today = rooms::today();
  // Figures for the month key the window currently shows, which need not be the current month.
  rooms::MonthFigures f = rooms::month_figures(*l, month, today);
  std::string title = month_title(month);
  // Short name of the month before, taken from the month number of f.previous.
  std::string previous = store::short_month(store::split_month(f.previous).second);

  // For the current month the comparison covers only the first elapsed days of the month before,
  // so the word adds "by now"; a past month is compared with all of the month before.
  rooms::Period period{.pair = f.pair,
                       .comparable = f.comparable,
                       .word = f.current ? previous + " by now" : previous,
                       .average = f.average,
                       .elapsed = f.elapsed,
                       .peak = f.peak,
                       .current = f.current,
                       .length = f.days_in,
                       .last = f.first + f.days_in - 1,
                       .recorded = f.recorded.size(),
                       .noun = "the month"};

  std::vector<std::string> labels, titles;
  for (uint32_t i = 0; i < f.days_in; ++i) {
    labels.push_back(std::to_string(i + 1));
    titles.push_back(store::long_label(store::key_of(f.first + i)));
  }
  charts::Bars days = rooms::byte_bars(std::move(labels), std::move(titles), dl_series(f.days, t));
  // Every day of the month has a bar, but a click opens only days up to today: with first 20000
  // and today 20009, bar 12 maps to day 20012 and is ignored.
  days.on_click = [open = open_day(), first = f.first, today](size_t i) {
    if (first + static_cast<int64_t>(i) <= today) open(first + static_cast<int64_t>(i));
  };

  std::vector<std::string> month_labels, month_titles;
  for (const auto& key : f.year) {
    month_labels.push_back(store::short_month(store::split_month(key).second));
    month_titles.push_back(month_title(key));
  }
  charts::Bars year = rooms::byte_bars(std::move(month_labels), std::move(month_titles), dl_series(f.year_pairs, t));
  // Selects the bar whose key equals the shown month; a click sets `month` to that bar's key and
  // redraws.
  rooms::pick_periods(year, *this, f.year, &MainWindow::month);

  return rooms::room_column("monthly").children(
      ui::view_head(title, fmt::format("{} of {} days recorded", f.recorded.size(), f.days_in), month_stepper(t), t),
      rooms::period_tiles(*this, period, width, t),
      bars_card(fmt::format("Days in {}", title), "mon-days", std::move(days), t, 160),
      bars_card("Last 12 months", "mon-year", std::move(year), t, 180),
      rooms::apps_and_networks(*this, "mon-app", f.recorded, app_.global<Networks>(), width, t));
}

}  // namespace window
