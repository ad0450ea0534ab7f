// The Apps room's list: the range control, the donut of the top apps, the
// apps using the network right now, unusual activity and the searchable list
// of every app. With `page_app` set the room shows that app's page instead.
#include "pages/rooms/apps.h"

#include <fmt/format.h>

#include <algorithm>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "live/watch.h"
#include "pages/rooms/rooms.h"
#include "pages/rooms/parts.h"
#include "usage/apps.h"
#include "usage/known.h"

namespace rooms {

// The apps are taken in list order: the first seven become their own slices and the rest are
// summed. With 10 apps the result is 7 slices plus "Other" for apps 8 to 10. "Other" is left out
// when there are only 7 apps or fewer, or when the rest sum to 0.
std::vector<charts::Slice> slices(const store::UsageList& apps, const theme::Theme& t) {
  std::vector<charts::Slice> out;
  double rest = 0;
  for (size_t i = 0; i < apps.size(); ++i) {
    double v = static_cast<double>(apps[i].second.sum());
    if (i < 7)
      out.push_back({apps[i].first, v, colour(i, t)});
    else
      rest += v;
  }
  if (rest > 0) out.push_back({"Other", rest, t.faint});
  return out;
}

// Uses list order, so the "top" three are simply the first three. Example: 50, 30, 10, 10 gives
// 90/100, which is 90. An empty list divides by the clamped 1 and yields 0.
double top3_share(const store::UsageList& apps) {
  uint64_t all = 0, top = 0;
  for (size_t i = 0; i < apps.size(); ++i) {
    all += apps[i].second.sum();
    if (i < 3) top += apps[i].second.sum();
  }
  return static_cast<double>(top) / static_cast<double>(std::max<uint64_t>(all, 1)) * 100;
}

// The filtered-out direction is zeroed before the idle test, so an app that only uploads drops out
// under Download.
LiveList live_list(const apps::Live& live, window::Dir dir) {
  LiveList out;
  for (const auto& [name, rates] : live.rates) {
    auto [down, up] = rates;
    if (dir == window::Dir::Download) up = 0;
    if (dir == window::Dir::Upload) down = 0;
    if (down + up > 0) out.push_back({name, {down, up}});
  }
  // Busiest first by combined rate. std::strong_order gives doubles a total order, and the stable
  // sort keeps the map's order among equal rates.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.second.first + a.second.second, b.second.first + b.second.second) > 0;
  });
  return out;
}

namespace {

// Row `i` of "Right now" or "Unusual activity" (ids (`kind`, i)): icon in
// the colour of its place, name, then `tail`.
fw::Element app_line(const char* kind, size_t i, const std::string& name, fw::Element tail, const theme::Theme& t,
                     const OpenApp& open) {
  // Clicking a row opens that app by name; the icon's colour follows the row index.
  return fw::div()
      .id(kind, static_cast<int64_t>(i))
      .flex()
      .items_center()
      .py(5)
      .px(10)
      .gap(14)
      .cursor_pointer()
      .on_click([open, name](const fw::MouseEvent&, fw::Window&, fw::App&) { open(name); })
      .children(ui::app_icon(name, colour(i, t), 28, t), fw::div().flex_1().min_w(0).truncate().child(name),
                std::move(tail));
}

}  // namespace

fw::Element live_apps(window::Dir dir, const theme::Theme& t, const apps::Live& live, const OpenApp& open) {
  LiveList list = live_list(live, dir);
  std::vector<fw::Element> rows;
  // At most 12 rows, taken from the busiest end of the sorted list.
  for (size_t i = 0; i < list.size() && i < 12; ++i) {
    const auto& [name, rates] = list[i];
    rows.push_back(app_line("live-app", i, name, ui::pair_speed(t, rates.first, rates.second).text_size(12), t, open));
  }
  if (rows.empty()) rows.push_back(ui::empty("No app is using the network", t));
  return rows_card("Right now", std::nullopt, std::move(rows), t);
}

fw::Element unusual(const theme::Theme& t, const store::Log& log, const Known& known, const OpenApp& open) {
  std::vector<fw::Element> rows;
  // Built from the whole global log, not the selected range.
  auto items = watch::unusual(log, known);
  for (size_t i = 0; i < items.size(); ++i)
    rows.push_back(app_line("unusual-app", i, items[i].app,
                            fw::div().text_size(12).text_color(t.muted).truncate().child(items[i].text), t, open));
  if (rows.empty()) rows.push_back(ui::empty("Nothing unusual", t));
  return rows_card("Unusual activity", header_note("New this week, or uploading far more than usual", t),
                   std::move(rows), t);
}

// Each share is relative to the sum of the slices shown, so slices of 75 and 25 read 75% and 25%.
// The clamp to 1.0 keeps an empty or all-zero list from dividing by zero.
fw::Element legend(const std::vector<charts::Slice>& slices, const theme::Theme& t) {
  double all = 0;
  for (const auto& s : slices) all += s.value;
  all = std::max(all, 1.0);
  auto grid = fw::div().grid(2).gap_x(14).gap_y(8).text_size(12);
  for (const auto& s : slices)
    grid.child(fw::div().flex().items_center().gap(6).min_w(0).children(
        fw::div().size(8).flex_none().rounded_full().bg(s.colour),
        fw::div().flex_1().min_w(0).text_color(t.muted).truncate().child(s.name),
        fmt::format("{:.0f}%", s.value / all * 100)));
  return grid;
}

fw::Element donut_hero(window::MainWindow& w, const store::UsageList& apps, float width, const theme::Theme& t) {
  store::Pair sum;
  // The centre's default value is the total of every app, including those folded into "Other".
  for (const auto& [name, p] : apps) sum += p;
  std::vector<charts::Slice> list = slices(apps, t);

  std::string value = fw::fmt_bytes(sum.sum(), 1), name = "All apps";
  // The hover index is checked against the list, since a hover recorded on a longer list could
  // point past its end.
  if (w.donut_hover && *w.donut_hover < list.size()) {
    name = list[*w.donut_hover].name;
    value = fw::fmt_bytes(static_cast<uint64_t>(list[*w.donut_hover].value), 1);
  }
  // Hovering stores the slice index, or none, in the window and asks it to redraw, which moves the
  // centre text.
  auto hover = [self = w.weak_from_this()](std::optional<size_t> i) {
    if (auto v = self.lock()) {
      v->donut_hover = i;
      v->notify();
    }
  };
  fw::Element ring = fw::div()
                         .id("apps-donut-box")
                         .size(190)
                         .flex_none()
                         .children(charts::donut(w.chart("apps-donut"), w.generation, list, t, std::move(hover)),
                                   fw::div().absolute().inset(0).flex_col().content_center().children(
                                       fw::div().id("donut-value").text_size(16).weight(500).child(std::move(value)),
                                       fw::div()
                                           .id("donut-label")
                                           .max_w(120)
                                           .text_size(11)
                                           .text_color(t.muted)
                                           .truncate()
                                           .child(std::move(name))));

  // Beside the donut the column takes the rest of the row; under it, the
  // card's width (a column's flex basis of 0 would leave it no height).
  bool stacked = content_width(width) < 640;
  auto side = fw::div().id("apps-side").flex_col().min_w(0).gap(10).when(stacked, [](fw::Element& e) { e.w_full(); })
                  .when(!stacked, [](fw::Element& e) { e.flex_1(); }).children(
      fw::div().text_size(13).text_color(t.muted).child(
          fmt::format("Top 3 apps: {:.0f}% of app traffic", top3_share(apps))),
      legend(list, t));
  // The download and upload split is added only when both directions are shown.
  if (w.dir == window::Dir::Both)
    side.children(fw::div().h(8).child(ui::split_bar(sum.down, sum.up, t, 8)),
                  ui::pair(sum.down, sum.up, t).text_size(12).text_color(t.muted));

  return fw::div()
      .id("apps-hero")
      .bg(t.card)
      .border(1)
      .border_color(t.border)
      .rounded(12)
      .p(16)
      .flex()
      .when(stacked, [](fw::Element& e) { e.flex_col(); })
      .items_center()
      .gap(20)
      .children(std::move(ring), std::move(side));
}

}  // namespace rooms

namespace window {

fw::Element MainWindow::apps(const theme::Theme& t) {
  float width = window_.viewport().width;
  // With page_app set, the whole room becomes that app's page and the list below is not built.
  if (page_app) return rooms::app_page(*this, *page_app, app_, window_, width, t);
  Logged l = log();
  // The day pointers in `days` point into *l, which stays in scope for the rest of the build.
  auto [days, caption] = rooms::range_days(range, *l);
  store::UsageList list = store::apps(days);

  fw::Element search = fw::div()
                           .id("apps-search")
                           .w(200)
                           .flex_none()
                           .on_key_down([this](const fw::KeyEvent& e, fw::Window& w, fw::App&) {
                             // Other keys return false so they pass on. Escape goes to search_key
                             // and stops there, so it does not reach outer handlers.
                             if (e.keystroke.key != "escape") return false;
                             search_key(*apps_search);
                             w.stop_propagation();
                             return true;
                           })
                           .child(ui::field(apps_search, window_, app_, t).id("apps-search-field"));
  // The query is read from the field at build time and narrows only the "All apps" rows.
  std::string query = apps_search->model.content();
  return rooms::room_column("apps").children(
      ui::view_head("Apps", fmt::format("{} used the network {}", rooms::count(list.size(), "app"), caption), ranges(t),
                    t),
      rooms::donut_hero(*this, list, width, t), rooms::live_apps(dir, t, app_.global<apps::Live>(), app_opener()),
      rooms::unusual(t, app_.global<store::Log>(), app_.global<Known>(), app_opener()),
      rooms::rows_card("All apps", std::move(search), long_rows(show_all, "all-app", list, query, t), t));
}

}  // namespace window
