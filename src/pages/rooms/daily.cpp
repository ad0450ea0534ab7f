// The Daily room: one day against the day before, its split and busiest
// hour, its 24 hours as bars, the calendar with the day marked, its apps.
#include <fmt/format.h>

#include <algorithm>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "pages/rooms/rooms.h"
#include "pages/rooms/parts.h"
#include "usage/store.h"

namespace window {

namespace {

// "23:00–00:00".
std::string hour_span(uint32_t h) { return fmt::format("{:02}:00–{:02}:00", h, (h + 1) % 24); }

// Shows the placeholder when busiest_hour finds none, such as for a day with no record. Otherwise
// the share is that hour's bytes over the day's: 2 GB of 8 GB reads 25%, with the day's total
// clamped to 1.
fw::Element peak_tile(const store::Day* day, const theme::Theme& t) {
  auto busiest = rooms::busiest_hour(day);
  if (!busiest) return ui::stat("Peak hour", rooms::NONE, "", t);
  auto [hour, bytes, all] = *busiest;
  double share = static_cast<double>(bytes) / static_cast<double>(std::max<uint64_t>(all, 1)) * 100;
  return ui::stat("Peak hour", hour_span(hour), fmt::format("{} · {:.0f}% of the day", fw::fmt_bytes(bytes, 1), share),
                  t);
}

}  // namespace

fw::Element MainWindow::daily(const theme::Theme& t) {
  Logged l = log();
  float width = window_.viewport().width;
  // A day key that does not parse falls back to today.
  int64_t shown = store::parse(day).value_or(rooms::today());
  auto it = l->days.find(day);
  // A day with no record shows zero totals and empty hours instead of failing the lookup.
  const store::Day* record = it != l->days.end() ? &it->second : nullptr;
  store::Pair pair = record ? record->total : store::Pair{};
  // Sums the half-open span [shown − 1, shown), which is just the previous day.
  uint64_t before = rooms::sum(*l, shown - 1, shown).sum();

  std::vector<fw::Element> tiles_list;
  tiles_list.push_back(ui::stat("Total", fw::fmt_bytes(pair.sum(), 1),
                                rooms::compare(pair.sum(), before, "the day before").value_or(""), t));
  for (auto& tile : split_tiles(pair, "the day", t)) tiles_list.push_back(std::move(tile));
  tiles_list.push_back(peak_tile(record, t));

  std::vector<std::string> labels, titles;
  std::vector<store::Pair> hours;
  for (uint32_t h = 0; h < 24; ++h) {
    labels.push_back(fmt::format("{:02}", h));
    titles.push_back(hour_span(h));
    // An unrecorded day still gets its 24 bars, all at zero.
    hours.push_back(record ? record->hours[h] : store::Pair{});
  }

  std::vector<const store::Day*> days;
  // The apps list covers only the shown day and is empty when it has no record.
  if (record) days.push_back(record);
  store::UsageList apps = store::apps(days);
  return rooms::room_column("daily").children(
      ui::view_head(store::label(day), store::long_label(day), day_stepper(t), t), tiles(std::move(tiles_list), width),
      bars_card("By hour", "day-hours", rooms::byte_bars(std::move(labels), std::move(titles), dl_series(hours, t)), t,
                160),
      calendar_card(day, t, width),
      rooms::rows_card("Apps", rooms::header_note(rooms::count(apps.size(), "app"), t),
                       long_rows(show_all, "day-app", apps, "", t), t));
}

}  // namespace window
