// The usage rooms' figures, computed from a (filtered) usage log and a day
// number for today, apart from any drawing so that they can be checked alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "usage/store_log.h"

namespace rooms {

// The busiest day of a period: (date key, download + upload).
using Peak = std::optional<std::pair<std::string, uint64_t>>;

// The Overview's headline figures. Totals are download + upload.
struct OverviewFigures {
  uint64_t today = 0, yesterday = 0;
  uint64_t last7 = 0, before7 = 0;     // today and the six days before; the seven before those
  uint64_t month = 0;                  // this month so far
  uint64_t last_by_now = 0;            // last month up to today's day of the month
  uint64_t last_full = 0;              // all of last month
  uint64_t pace = 0;                   // (month ÷ elapsed days) × days in the month
  std::string this_month, last_month;  // month keys
};
OverviewFigures overview_figures(const store::Log& log, int64_t today);

// One Monday-to-Sunday week, as the Weekly room shows it.
struct WeekFigures {
  std::vector<store::Entry> recorded;  // the week's days that the log holds, in day order
  store::Pair pair;                    // their summed totals
  int64_t elapsed = 7;                 // days of the week up to today; 7 for a past week
  uint64_t comparable = 0;             // the first `elapsed` days of the week before
  uint64_t average = 0;                // total ÷ elapsed
  Peak peak;
  std::vector<store::Pair> days;   // Monday to Sunday, (0, 0) when absent
  std::vector<int64_t> starts;     // the twelve week starts, oldest first (the last is this week)
  std::vector<store::Pair> weeks;  // their totals
};
WeekFigures week_figures(const store::Log& log, int64_t monday, int64_t today);

// One calendar month, as the Monthly room shows it.
struct MonthFigures {
  std::vector<store::Entry> recorded;
  store::Pair pair;
  uint32_t days_in = 0;
  int64_t first = 0;    // day number of the 1st
  int64_t elapsed = 0;  // days up to today in the current month, else all of it
  bool current = false;
  std::string previous;     // the month key before
  uint64_t comparable = 0;  // the first `elapsed` days of the month before
  uint64_t average = 0;
  Peak peak;
  std::vector<store::Pair> days;        // every day of the month
  std::vector<std::string> year;        // the last twelve month keys, oldest first
  std::vector<store::Pair> year_pairs;  // their totals
};
MonthFigures month_figures(const store::Log& log, const std::string& month, int64_t today);

// The days of the log among a list of keys, with their days, in that order.
std::vector<store::Entry> recorded(const store::Log& log, const std::vector<std::string>& keys);
// The summed totals of entries.
store::Pair total(const std::vector<store::Entry>& entries);

}  // namespace rooms
