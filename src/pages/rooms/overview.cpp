// The Overview room: today, the last seven days, this month and its pace,
// the last 30 days as bars, today's top apps, this month's networks (or top
// apps on one network) and the activity calendar.
#include <fmt/format.h>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "networks/networks.h"
#include "pages/plan_view.h"
#include "pages/rooms/rooms.h"
#include "pages/rooms/figures.h"
#include "pages/rooms/parts.h"
#include "usage/store.h"

namespace window {

namespace {

// Both helpers take the 1-based month number from the key; MONTHS needs it shifted to a 0-based
// index.
std::string month_name(const std::string& month) { return store::MONTHS[store::split_month(month).second - 1]; }
std::string short_name(const std::string& month) { return store::short_month(store::split_month(month).second); }

// Today, the last 7 days, this month and its pace, each against its reference.
std::vector<fw::Element> headline(const rooms::OverviewFigures& f, const theme::Theme& t) {
  // compare gives none when the reference is 0, and `other` shows instead, so "So far" appears
  // when yesterday had no traffic.
  auto tile = [&](const char* label, uint64_t value, uint64_t reference, const std::string& word, std::string other) {
    return ui::stat(label, fw::fmt_bytes(value, 1), rooms::compare(value, reference, word).value_or(std::move(other)),
                    t);
  };
  std::string last = short_name(f.last_month);
  std::vector<fw::Element> out;
  out.push_back(tile("Today", f.today, f.yesterday, "yesterday", "So far"));
  out.push_back(tile("Last 7 days", f.last7, f.before7, "the 7 before", ""));
  // The fallback reads like "March 2026": the month's full name, then the first four characters of
  // the key, its year.
  out.push_back(tile("This month", f.month, f.last_by_now, last + " by now",
                     fmt::format("{} {}", month_name(f.this_month), f.this_month.substr(0, 4))));
  // Pace is set against the whole of last month, not the same stretch of it.
  out.push_back(
      tile("On pace for", f.pace, f.last_full, last, fmt::format("By the end of {}", short_name(f.this_month))));
  return out;
}

// The last 30 days, oldest first; a click opens that day.
charts::Bars last_30(MainWindow& w, const store::Log& log, int64_t today, const theme::Theme& t) {
  std::vector<std::string> labels, titles;
  std::vector<store::Pair> pairs;
  // Thirty days, today − 29 through today inclusive; each bar is one day's total, (0, 0) when the
  // log lacks that day.
  for (int64_t d = today - 29; d <= today; ++d) {
    labels.push_back(std::to_string(store::civil_from_days(d).day));
    titles.push_back(store::long_label(store::key_of(d)));
    pairs.push_back(rooms::sum(log, d, d + 1));
  }
  charts::Bars bars = rooms::byte_bars(std::move(labels), std::move(titles), w.dl_series(pairs, t));
  // Bar i is day today − 29 + i, so every bar is at most today and the handler needs no guard.
  bars.on_click = [open = w.open_day(), first = today - 29](size_t i) { open(first + static_cast<int64_t>(i)); };
  return bars;
}

}  // namespace

fw::Element MainWindow::overview(const theme::Theme& t) {
  Logged l = log();
  float width = window_.viewport().width;
  int64_t today = rooms::today();
  rooms::OverviewFigures f = rooms::overview_figures(*l, today);

  // An empty log has no first key to name, so the subtitle reads "Recording starts now" instead.
  std::string sub = l->days.empty() ? "Recording starts now"
                                    : fmt::format("{} recorded since {}", rooms::count(l->days.size(), "day"),
                                                  store::long_label(l->days.begin()->first));
  // Today's record, if any, as a one-element list; without it the apps list is empty and the card
  // shows its no-traffic row.
  auto today_it = l->days.find(store::key_of(today));
  std::vector<const store::Day*> today_days;
  if (today_it != l->days.end()) today_days.push_back(&today_it->second);
  auto month_days = store::day_set(l->days_in(f.this_month));
  // With a network filter set, the right card shows this month's top apps in place of the networks
  // list.
  fw::Element right =
      net ? rooms::rows_card("Top apps this month", std::nullopt,
                             rooms::app_rows("ov-mapp", store::apps(month_days), 6, "", t, app_opener()), t)
          : rooms::rows_card("Networks this month", std::nullopt,
                             rooms::network_rows(store::Log::networks(month_days), app_.global<Networks>(), t), t);

  // Cards from top to bottom: heading, plan summary, headline tiles, 30-day bars, the
  // apps/networks pair, then the activity calendar.
  return rooms::room_column("overview")
      .children(ui::view_head("Overview", std::move(sub), std::nullopt, t), plan::summary(t, app_),
                tiles(headline(f, t), width),
                bars_card("Last 30 days", "ov-bars", last_30(*this, *l, today, t), t, 180),
                rooms::pair_cols(
                    rooms::pair_columns(width),
                    rooms::rows_card("Top apps today", std::nullopt,
                                     rooms::app_rows("ov-app", store::apps(today_days), 6, "", t, app_opener()), t),
                    std::move(right)),
                calendar_card(std::nullopt, t, width));
}

}  // namespace window
