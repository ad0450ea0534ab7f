// The chart cards of the usage rooms: titled bar charts with their legend,
// the direction-aware series, the activity calendar and the tile grid. Each
// chart keeps its state in the window under a constant id and replays its
// entry whenever the room changes.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "pages/rooms/rooms.h"
#include "usage/store.h"

namespace rooms {

Calendar calendar(const store::Days& days, size_t weeks, const std::optional<std::string>& selected,
                  const theme::Theme& t) {
  int64_t n = today();
  Calendar out;
  out.first = monday_of(n) - 7 * static_cast<int64_t>(weeks) + 7;
  charts::Heatmap& m = out.map;
  m.colour = t.ink;
  m.row_labels = {{0, "Mon"}, {2, "Wed"}, {4, "Fri"}};
  for (size_t c = 0; c < weeks; ++c) {
    std::vector<std::optional<charts::Cell>> column;
    std::optional<std::string> label;
    for (int64_t r = 0; r < 7; ++r) {
      int64_t d = out.first + 7 * static_cast<int64_t>(c) + r;
      store::Civil civil = store::civil_from_days(d);
      if (civil.day == 1) label = store::short_month(civil.month);
      if (d > n) {
        column.emplace_back();
        continue;
      }
      std::string key = store::key_of(d);
      auto it = days.find(key);
      uint64_t bytes = it != days.end() ? it->second.total.sum() : 0;
      column.push_back(charts::Cell{store::long_label(key), fw::fmt_bytes(bytes, 1), static_cast<double>(bytes)});
    }
    m.cells.push_back(std::move(column));
    m.col_labels.push_back(std::move(label));
  }
  // The first column names its Monday's month, unless the next one starts a
  // month: a column is narrower than a label, so the two would run together.
  auto& labels = m.col_labels;
  if (!labels.empty() && !labels[0] && (labels.size() < 2 || !labels[1]))
    labels[0] = store::short_month(store::civil_from_days(out.first).month);
  if (selected)
    if (auto d = store::parse(*selected)) {
      int64_t offset = *d - out.first;
      // A day to come has no cell to select, even in this week's column.
      if (offset >= 0 && *d <= n)
        m.selected = std::pair{static_cast<size_t>(offset / 7), static_cast<size_t>(offset % 7)};
    }
  return out;
}

size_t calendar_weeks(float viewport) {
  return std::max<size_t>(10, static_cast<size_t>(std::floor((content_width(viewport) - 57) / 14)));
}

int tile_columns(size_t n, float viewport) {
  int fit = std::max(1, static_cast<int>(std::floor((content_width(viewport) + 10) / 180)));
  int tiles = static_cast<int>(std::max<size_t>(n, 1));
  int columns = std::min({fit, n % 3 == 0 ? 3 : 4, tiles});
  // A lone tile under a full row moves up when one column fewer fills every row.
  if (columns > 2 && tiles % columns == 1 && tiles % (columns - 1) == 0) --columns;
  return columns;
}

}  // namespace rooms

namespace window {

fw::Element MainWindow::legend_dl(std::string name, fw::Hsla colour) {
  return fw::div().flex().items_center().gap(6).children(fw::div().size(8).flex_none().rounded_full().bg(colour),
                                                         std::move(name));
}

std::vector<charts::Series> MainWindow::dl_series(const std::vector<store::Pair>& pairs, const theme::Theme& t) const {
  std::vector<charts::Series> out;
  auto series = [&](const char* name, fw::Hsla colour, bool down) {
    std::vector<double> values;
    values.reserve(pairs.size());
    for (const auto& p : pairs) values.push_back(static_cast<double>(down ? p.down : p.up));
    out.push_back(charts::Series{name, colour, std::move(values)});
  };
  if (dir != Dir::Upload) series("Download", t.accent, true);
  if (dir != Dir::Download) series("Upload", t.green, false);
  return out;
}

fw::Element MainWindow::bars_card(std::string title, const std::string& id, charts::Bars model, const theme::Theme& t,
                                  float height) {
  auto legend = fw::div().flex().items_center().gap(10).text_size(11).text_color(t.muted);
  if (dir != Dir::Upload) legend.child(legend_dl("Download", t.accent));
  if (dir != Dir::Download) legend.child(legend_dl("Upload", t.green));
  return ui::titled(std::move(title), std::move(legend), t)
      .child(fw::div().id(id).h(height).child(charts::bars(chart(id), generation, std::move(model), t)));
}

fw::Element MainWindow::calendar_card(const std::optional<std::string>& selected, const theme::Theme& t, float width) {
  size_t weeks = rooms::calendar_weeks(width);
  rooms::Calendar cal = rooms::calendar(log()->days, weeks, selected, t);
  cal.map.on_click = [open = open_day(), first = cal.first](size_t offset) {
    open(first + static_cast<int64_t>(offset));
  };
  return ui::titled("Activity",
                    fw::div().text_size(11).text_color(t.faint).child(fmt::format("Last {} weeks", weeks)), t)
      .child(fw::div().id("calendar").h(120).child(charts::heatmap(chart("calendar"), generation, std::move(cal.map), t)));
}

std::function<void(int64_t)> MainWindow::open_day() {
  return [self = weak_from_this()](int64_t d) {
    if (auto v = self.lock()) {
      v->day = store::key_of(d);
      v->go(Room::Daily);
    }
  };
}

std::function<void(const std::string&)> MainWindow::app_opener() {
  return [self = weak_from_this()](const std::string& app) {
    if (auto v = self.lock()) {
      v->go(Room::Apps);
      v->page_app = app;
    }
  };
}

fw::Element MainWindow::tiles(std::vector<fw::Element> list, float width) {
  int columns = rooms::tile_columns(list.size(), width);
  return fw::div().grid(columns).gap(10).children(std::move(list));
}

}  // namespace window
