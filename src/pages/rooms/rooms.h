// What the usage rooms share: the days of a range, app and network rows, the
// period and summary helpers, and the heat-map model of the activity card.
// The helpers that need the window's state are methods of `MainWindow`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/element.h"
#include "kit/charts.h"
#include "kit/theme.h"
#include "pages/window/window.h"
#include "usage/store_log.h"

struct Networks;

namespace rooms {

// The list colours, picked by a row's rank in its full list; from the ninth
// row on rows take the theme's `faint`.
inline constexpr std::array<uint32_t, 8> APP_COLORS = {0x2F6BFF, 0xFF3300, 0xFFB020, 0x12B886,
                                                       0xA855F7, 0xFF5C93, 0x06B6D4, 0x84CC16};
fw::Hsla colour(size_t rank, const theme::Theme& t);

// The width the pages lay out in: viewport − sidebar − margins, 300..1100.
float content_width(float viewport);

// The day records of a range, oldest first, and its caption ("in the last 7 days").
std::pair<std::vector<const store::Day*>, std::string> range_days(window::Range range, const store::Log& log);

// Ranked app rows ("{prefix}-{rank}") of the apps whose name holds the
// trimmed search text in any case, at most `limit`; a click opens the app's
// page through `open`.
using OpenApp = std::function<void(const std::string& app)>;
std::vector<fw::Element> app_rows(const std::string& prefix, const store::UsageList& apps, size_t limit,
                                  std::string_view search, const theme::Theme& t, const OpenApp& open);
// A search text as matched: trimmed and lower-cased; and whether a name
// holds it in any case (an empty query matches every name).
std::string query_of(std::string_view search);
bool matches(const std::string& name, const std::string& query);
// How many apps the search text matches.
size_t matching(const store::UsageList& apps, std::string_view search);
// Ranked network rows ("net-{rank}"), at most six, and a note for the rest.
std::vector<fw::Element> network_rows(const store::UsageList& networks, const Networks& known, const theme::Theme& t);

// "{n} {noun}" with "s" unless n is 1.
std::string count(uint64_t n, std::string_view noun);
// "+12% vs yesterday"; "0%" for a change that rounds to nothing, "+0%" for
// equal totals; none when the previous total is 0.
std::optional<std::string> compare(uint64_t current, uint64_t previous, std::string_view word);

// The busiest hour of a day: (hour, its total, the day's hourly sum); a tie
// goes to the later hour; none when every hour is 0.
std::optional<std::tuple<uint32_t, uint64_t, uint64_t>> busiest_hour(const store::Day* day);
// The summed totals of the days [from, to) present in the log.
store::Pair sum(const store::Log& log, int64_t from, int64_t to);
// "Mar 2".
std::string short_date(int64_t day_number);
// Today's day number (0 when today's key does not parse), and its week's Monday.
int64_t today();
int64_t monday_of(int64_t day_number);
// The month key before or after `month` ("2026-01" − 1 = "2025-12").
std::string step_month(std::string_view month, int step);
// Two elements in a grid of `columns`, 12 px apart.
fw::Element pair_cols(int columns, fw::Element a, fw::Element b);
// The columns of a pair row at this viewport width: 2 from 1256 px on.
int pair_columns(float viewport);

// The activity heat map of `weeks` columns ending with this week, and the
// day number of the Monday of its first column.
struct Calendar {
  charts::Heatmap map;
  int64_t first = 0;
};
Calendar calendar(const store::Days& days, size_t weeks, const std::optional<std::string>& selected,
                  const theme::Theme& t);
// The weeks the activity card shows at this viewport width (at least 10).
size_t calendar_weeks(float viewport);
// The tile columns of `n` tiles at this viewport width.
int tile_columns(size_t n, float viewport);

}  // namespace rooms
