// Small pieces the usage rooms build from: the room's column, a bar-chart
// model over byte pairs, a card of rows, the en dash of a missing figure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/element.h"
#include "kit/charts.h"
#include "kit/theme.h"
#include "pages/rooms/figures.h"
#include "pages/window/window.h"

struct Networks;

namespace rooms {

// What a tile shows without a figure.
inline constexpr const char* NONE = "–";

// A room: a column of 12 px gaps under the id of its room.
fw::Element room_column(std::string_view id);
// A bar chart of byte values with its bar labels and tooltip titles.
charts::Bars byte_bars(std::vector<std::string> labels, std::vector<std::string> titles,
                       std::vector<charts::Series> series);
// A titled card holding a column of rows.
fw::Element rows_card(std::string title, std::optional<fw::Element> header, std::vector<fw::Element> rows,
                      const theme::Theme& t);
// The 11 px faint header text of a card.
fw::Element header_note(std::string text, const theme::Theme& t);

// The bars of the last twelve weeks or months: the shown one selected, a
// click shows that period (`field` of the window, such as `week`).
template <class T>
void pick_periods(charts::Bars& bars, window::MainWindow& w, std::vector<T> periods, T window::MainWindow::*field) {
  for (size_t k = 0; k < periods.size(); ++k)
    if (periods[k] == w.*field) bars.selected = k;
  bars.on_click = [self = w.weak_from_this(), periods = std::move(periods), field](size_t k) {
    if (auto v = self.lock(); v && k < periods.size()) {
      (*v).*field = periods[k];
      v->notify();
    }
  };
}

// The tiles of a week or a month.
struct Period {
  store::Pair pair;
  uint64_t comparable = 0;  // the same stretch of the period before
  std::string word;         // "the week before", "Feb by now", …
  uint64_t average = 0;
  int64_t elapsed = 0;
  Peak peak;
  bool current = false;
  int64_t length = 0;  // days in the period
  int64_t last = 0;    // day number of its last day
  size_t recorded = 0;
  const char* noun = "";  // "the week", "the month"
};
// Total, daily average, peak day, pace or days recorded, and the split.
fw::Element period_tiles(window::MainWindow& w, const Period& p, float width, const theme::Theme& t);
// "Top apps", beside "Networks" unless a network filter is set.
fw::Element apps_and_networks(window::MainWindow& w, const std::string& prefix, const std::vector<store::Entry>& days,
                              const Networks& networks, float width, const theme::Theme& t);

}  // namespace rooms
