// The rooms' headers. Each room is a column of 12 px gaps opening with its
// header; the rooms' cards follow the header.
#include <fmt/format.h>

#include "kit/ui.h"
#include "pages/rooms.h"
#include "usage/store.h"

namespace window {

namespace {

fw::Element column(std::string_view id) { return fw::div().id(std::string(id)).flex_col().gap(12); }

}  // namespace

fw::Element MainWindow::overview(const theme::Theme& t) {
  Logged l = log();
  std::string sub = l->days.empty() ? "Recording starts now"
                                    : fmt::format("{} recorded since {}", rooms::count(l->days.size(), "day"),
                                                  store::long_label(l->days.begin()->first));
  return column("overview").child(ui::view_head("Overview", std::move(sub), std::nullopt, t));
}

fw::Element MainWindow::daily(const theme::Theme& t) {
  return column("daily").child(ui::view_head(store::label(day), store::long_label(day), day_stepper(t), t));
}

fw::Element MainWindow::weekly(const theme::Theme& t) {
  Logged l = log();
  size_t recorded = 0;
  for (int64_t d = week; d < week + 7; ++d) recorded += l->days.count(store::key_of(d));
  std::string sub = fmt::format("{} – {} · {} of 7 days recorded", store::long_label(store::key_of(week)),
                                rooms::short_date(week + 6), recorded);
  return column("weekly").child(
      ui::view_head(fmt::format("Week of {}", rooms::short_date(week)), std::move(sub), week_stepper(t), t));
}

fw::Element MainWindow::monthly(const theme::Theme& t) {
  Logged l = log();
  auto [year, m] = store::split_month(month);
  auto days = l->days_in(month);
  std::string sub = fmt::format("{} of {} days recorded", std::ranges::distance(days), store::days_in_month(month));
  return column("monthly").child(
      ui::view_head(fmt::format("{} {}", store::MONTHS[(m + 11) % 12], year), std::move(sub), month_stepper(t), t));
}

fw::Element MainWindow::apps(const theme::Theme& t) {
  Logged l = log();
  auto [days, caption] = rooms::range_days(range, *l);
  size_t n = store::apps(days).size();
  return column("apps").child(ui::view_head(
      "Apps", fmt::format("{} used the network {}", rooms::count(n, "app"), caption), ranges(t), t));
}

fw::Element MainWindow::connection(const theme::Theme& t, float) {
  return column("connection").child(ui::view_head("Connection", "", std::nullopt, t));
}

fw::Element MainWindow::settings(const theme::Theme& t) {
  return column("settings").size_full().pt(40).px(22).child(ui::view_head("Settings", "", std::nullopt, t));
}

}  // namespace window
