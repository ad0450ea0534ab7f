/*
 * Builds the small pieces the usage rooms share: the room column, a byte-formatted bar model,
 * titled row cards and the faint header note. period_tiles turns a Period, which a room fills from
 * its figures, into tiles. It then appends the window's download/upload split and lays them all
 * out at the viewport width. apps_and_networks folds a room's day entries into one set that feeds
 * both its app list and its network list.
 */
#include "pages/rooms/parts.h"

#include <fmt/format.h>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "pages/rooms/rooms.h"
#include "usage/store.h"

namespace rooms {

fw::Element room_column(std::string_view id) { return fw::div().id(std::string(id)).flex_col().gap(12); }

charts::Bars byte_bars(std::vector<std::string> labels, std::vector<std::string> titles,
                       std::vector<charts::Series> series) {
  charts::Bars b;
  b.labels = std::move(labels);
  b.titles = std::move(titles);
  b.series = std::move(series);
  b.fmt = charts::bytes;
  return b;
}

fw::Element rows_card(std::string title, std::optional<fw::Element> header, std::vector<fw::Element> rows,
                      const theme::Theme& t) {
  return ui::titled(std::move(title), std::move(header), t).child(fw::div().flex_col().children(std::move(rows)));
}

fw::Element header_note(std::string text, const theme::Theme& t) {
  return fw::div().text_size(11).text_color(t.faint).child(std::move(text));
}

fw::Element period_tiles(window::MainWindow& w, const Period& p, float width, const theme::Theme& t) {
  std::vector<fw::Element> list;
  // The comparison text is empty when the comparable total is 0.
  list.push_back(
      ui::stat("Total", fw::fmt_bytes(p.pair.sum(), 1), compare(p.pair.sum(), p.comparable, p.word).value_or(""), t));
  list.push_back(ui::stat("Daily average", fw::fmt_bytes(p.average, 1),
                          fmt::format("Over {}", count(static_cast<uint64_t>(p.elapsed), "day")), t));
  if (p.peak)
    list.push_back(ui::stat("Peak day", fw::fmt_bytes(p.peak->second, 1), store::long_label(p.peak->first), t));
  else
    list.push_back(ui::stat("Peak day", NONE, "", t));
  // A current period shows its pace, average × length: 2 GB a day over a 31-day month shows 62 GB,
  // dated by the last day. A past period shows its recorded days instead.
  if (p.current)
    list.push_back(ui::stat("On pace for", fw::fmt_bytes(p.average * static_cast<uint64_t>(p.length), 1),
                            fmt::format("By {}", store::label(store::key_of(p.last))), t));
  else
    list.push_back(
        ui::stat("Days recorded", fmt::format("{} of {}", p.recorded, p.length), "Days Purlow was running", t));
  for (auto& tile : w.split_tiles(p.pair, p.noun, t)) list.push_back(std::move(tile));
  return window::MainWindow::tiles(std::move(list), width);
}

fw::Element apps_and_networks(window::MainWindow& w, const std::string& prefix, const std::vector<store::Entry>& days,
                              const Networks& networks, float width, const theme::Theme& t) {
  auto set = store::day_set(days);
  fw::Element top =
      rows_card("Top apps", std::nullopt, app_rows(prefix, store::apps(set), 10, "", t, w.app_opener()), t);
  // With a network filter the apps card stands alone, without the networks column.
  if (w.net) return top;
  return pair_cols(pair_columns(width), std::move(top),
                   rows_card("Networks", std::nullopt, network_rows(store::Log::networks(set), networks, t), t));
}

}  // namespace rooms
