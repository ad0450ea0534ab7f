/*
 * Turns a store log into the numbers the Overview, Week and Month rooms show, by local day number.
 * Small helpers map day numbers to "YYYY-MM" month keys and back, sum a month's days and list
 * daily totals, with an absent day counting as zero. Each *_figures function fills one figures
 * struct in a single pass over the days it needs, and takes today from the caller, so the "so far"
 * comparisons cover only elapsed days.
 */
#include "pages/rooms/figures.h"

#include <fmt/format.h>

#include <algorithm>

#include "pages/rooms/rooms.h"
#include "usage/rooms.h"
#include "usage/store.h"

namespace rooms {

namespace {

std::string month_of(int64_t day_number) {
  store::Civil c = store::civil_from_days(day_number);
  return fmt::format("{:04}-{:02}", c.year, c.month);
}

int64_t first_of(const std::string& month) {
  auto [y, m] = store::split_month(month);
  return store::days_from_civil(y, m, 1);
}

store::Pair month_pair(const store::Log& log, const std::string& month) {
  store::Pair p;
  for (const auto& [key, day] : log.days_in(month)) p += day.total;
  return p;
}

// The totals of `n` consecutive days from `from`, (0, 0) for an absent day.
std::vector<store::Pair> day_pairs(const store::Log& log, int64_t from, int64_t n) {
  std::vector<store::Pair> out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t d = from; d < from + n; ++d) {
    auto it = log.days.find(store::key_of(d));
    out.push_back(it != log.days.end() ? it->second.total : store::Pair{});
  }
  return out;
}

}  // namespace

std::vector<store::Entry> recorded(const store::Log& log, const std::vector<std::string>& keys) {
  std::vector<store::Entry> out;
  for (const auto& key : keys)
    if (auto it = log.days.find(key); it != log.days.end()) out.emplace_back(key, &it->second);
  return out;
}

store::Pair total(const std::vector<store::Entry>& entries) {
  store::Pair p;
  for (const auto& [key, day] : entries) p += day->total;
  return p;
}

OverviewFigures overview_figures(const store::Log& log, int64_t today) {
  OverviewFigures f;
  auto day_total = [&](int64_t d) { return sum(log, d, d + 1).sum(); };
  f.today = day_total(today);
  f.yesterday = day_total(today - 1);
  f.last7 = sum(log, today - 6, today + 1).sum();
  // The seven days before the last seven: today − 13 through today − 7.
  f.before7 = sum(log, today - 13, today - 6).sum();
  f.this_month = month_of(today);
  f.last_month = step_month(f.this_month, -1);
  f.month = month_pair(log, f.this_month).sum();
  f.last_full = month_pair(log, f.last_month).sum();
  // Last month up to today's day of the month: a 31st covers every day of a shorter month.
  std::string today_dom = store::key_of(today).substr(8, 2);
  // For example, on the 15th only last month's 1st through 15th are added.
  for (const auto& [key, day] : log.days_in(f.last_month))
    if (key.substr(8, 2) <= today_dom) f.last_by_now += day.total.sum();
  int64_t elapsed = std::max<int64_t>(today - first_of(f.this_month) + 1, 1);
  // The month's bytes per elapsed day, in whole bytes, times the month's length: 10 GB over 5 days
  // of a 30-day month gives 60 GB.
  f.pace = f.month / static_cast<uint64_t>(elapsed) * store::days_in_month(f.this_month);
  return f;
}

WeekFigures week_figures(const store::Log& log, int64_t monday, int64_t today) {
  WeekFigures f;
  std::vector<std::string> keys;
  for (int64_t d = monday; d < monday + 7; ++d) keys.push_back(store::key_of(d));
  f.recorded = recorded(log, keys);
  f.pair = total(f.recorded);
  int64_t this_monday = monday_of(today);
  // The current week counts days through today, so a Wednesday gives 3; any other week counts all
  // 7.
  f.elapsed = monday == this_monday ? today + 1 - monday : 7;
  // The same number of days from the week before, so a part week is compared with a part week.
  f.comparable = sum(log, monday - 7, monday - 7 + f.elapsed).sum();
  f.average = f.pair.sum() / static_cast<uint64_t>(std::max<int64_t>(f.elapsed, 1));
  f.peak = peak(f.recorded);
  f.days = day_pairs(log, monday, 7);
  // Twelve weeks ending with this week, oldest first: starts run from this_monday − 77 up to
  // this_monday.
  for (int64_t k = 0; k < 12; ++k) {
    int64_t start = this_monday - 77 + 7 * k;
    f.starts.push_back(start);
    f.weeks.push_back(sum(log, start, start + 7));
  }
  return f;
}

MonthFigures month_figures(const store::Log& log, const std::string& month, int64_t today) {
  MonthFigures f;
  for (const auto& [key, day] : log.days_in(month)) f.recorded.emplace_back(key, &day);
  f.pair = total(f.recorded);
  f.days_in = store::days_in_month(month);
  f.first = first_of(month);
  std::string now = month_of(today);
  f.current = month == now;
  // A past month counts all its days; the current month counts days through today.
  f.elapsed = f.current ? today + 1 - f.first : f.days_in;
  f.previous = step_month(month, -1);
  int64_t previous_first = first_of(f.previous);
  for (const auto& [key, day] : log.days_in(f.previous))
    if (store::parse(key).value_or(previous_first) - previous_first < f.elapsed) f.comparable += day.total.sum();
  f.average = f.pair.sum() / static_cast<uint64_t>(std::max<int64_t>(f.elapsed, 1));
  f.peak = peak(f.recorded);
  f.days = day_pairs(log, f.first, f.days_in);
  // The twelve months up to today's month, oldest first, whichever month is being shown.
  for (int k = 11; k >= 0; --k) {
    f.year.push_back(step_month(now, -k));
    f.year_pairs.push_back(month_pair(log, f.year.back()));
  }
  return f;
}

}  // namespace rooms
