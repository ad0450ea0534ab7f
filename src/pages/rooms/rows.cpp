// Ranges, app rows and network rows shared by the usage rooms, the app page
// and the Firewall page.
#include <fmt/format.h>

#include <QString>
#include <algorithm>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "networks/networks.h"
#include "pages/rooms/rooms.h"

namespace rooms {

fw::Hsla colour(size_t rank, const theme::Theme& t) {
  // Ranks 0 to 7 each get a fixed colour; rank 8 and on share the theme's faint colour.
  return rank < APP_COLORS.size() ? fw::Hsla::rgb(APP_COLORS[rank]) : t.faint;
}

// A 1600 px viewport leaves 1356 px, clamped to 1100; a 400 px viewport leaves 156, raised to 300.
float content_width(float viewport) { return std::clamp(viewport - 188 - 56, 300.0f, 1100.0f); }

std::pair<std::vector<const store::Day*>, std::string> range_days(window::Range range, const store::Log& log) {
  std::vector<const store::Day*> days;
  auto last = [&](size_t n) {
    // Entries without a record are skipped, so a range can hold fewer days than its length.
    for (const auto& [key, day] : log.last(n))
      if (day) days.push_back(day);
  };
  switch (range) {
    case window::Range::Today: last(1); return {days, "today"};
    case window::Range::Week: last(7); return {days, "in the last 7 days"};
    case window::Range::Month: last(30); return {days, "in the last 30 days"};
    case window::Range::All: break;
  }
  // All takes every record the log holds.
  for (const auto& [key, day] : log.days) days.push_back(&day);
  return {days, "since recording began"};
}

std::string query_of(std::string_view search) {
  // Qt trims whitespace at both ends and lower-cases, so "  Fire " becomes "fire".
  return QString::fromStdString(std::string(search)).trimmed().toLower().toStdString();
}
bool matches(const std::string& name, const std::string& query) {
  // Only the name is lowered here; the query is expected already lowered by query_of.
  return query.empty() || QString::fromStdString(name).toLower().contains(QString::fromStdString(query));
}

namespace {

// A ranked row's sub-line: the pair, then the share of the list's total. A
// narrow row leaves out the share, then the upload, rather than cut a figure.
fw::Element share_line(store::Pair p, uint64_t total, const theme::Theme& t) {
  // total comes from total_of and is at least 1, so the share never divides by zero.
  double share = static_cast<double>(p.sum()) / static_cast<double>(total) * 100;
  auto parts = ui::pair_parts(p.down, p.up, t);
  parts.push_back(fw::div().child(fmt::format(" · {:.1f}%", share)));
  return ui::fit_line(std::move(parts), 11);
}

uint64_t total_of(const store::UsageList& list) {
  uint64_t total = 0;
  for (const auto& [name, p] : list) total += p.sum();
  // A list whose entries are all zero still gets a total of 1, so every share shows 0.0%.
  return std::max<uint64_t>(total, 1);
}

}  // namespace

size_t matching(const store::UsageList& apps, std::string_view search) {
  std::string query = query_of(search);
  return static_cast<size_t>(std::count_if(apps.begin(), apps.end(), [&](const auto& a) { return matches(a.first, query); }));
}

std::vector<fw::Element> app_rows(const std::string& prefix, const store::UsageList& apps, size_t limit,
                                  std::string_view search, const theme::Theme& t, const OpenApp& open) {
  std::vector<fw::Element> rows;
  // An empty list gets its own message, apart from a search that matches nothing.
  if (apps.empty()) {
    rows.push_back(ui::empty("No app traffic recorded", t));
    return rows;
  }
  // top is the first entry's total, passed to every row along with that row's own total.
  uint64_t total = total_of(apps), top = apps.front().second.sum();
  std::string query = query_of(search);
  // limit caps the rows shown, not the entries scanned. i stays the rank in the full list, so a
  // filtered row keeps its id and colour: a search matching only rank 9 gives "prefix-9" in the
  // faint colour.
  for (size_t i = 0; i < apps.size() && rows.size() < limit; ++i) {
    const auto& [name, p] = apps[i];
    if (!matches(name, query)) continue;
    fw::Hsla c = colour(i, t);
    rows.push_back(ui::row(fmt::format("{}-{}", prefix, i), ui::app_icon(name, c, 28, t), name, share_line(p, total, t),
                           p.sum(), top, c, t)
                       .cursor_pointer()
                       .on_click([open, name = name](const fw::MouseEvent&, fw::Window&, fw::App&) { open(name); }));
  }
  if (rows.empty()) rows.push_back(ui::empty("No app matches", t));
  return rows;
}

std::vector<fw::Element> network_rows(const store::UsageList& networks, const Networks& known, const theme::Theme& t) {
  std::vector<fw::Element> rows;
  if (networks.empty()) {
    rows.push_back(ui::empty("No network recognised yet", t));
    return rows;
  }
  uint64_t total = total_of(networks), top = networks.front().second.sum();
  // Rows stop at six; the rest are only counted in the note below.
  for (size_t i = 0; i < networks.size() && i < 6; ++i) {
    const auto& [key, p] = networks[i];
    auto it = known.map.find(key);
    std::string name = it != known.map.end() ? it->second.name : key;
    fw::Hsla c = colour(i, t);
    rows.push_back(ui::row(fmt::format("net-{}", i), ui::badge(name, c, t), name, share_line(p, total, t), p.sum(), top, c, t));
  }
  // Seven networks read "and 1 more network"; nine read "and 3 more networks".
  if (networks.size() > 6)
    rows.push_back(fw::div().pt(4).px(10).text_size(11).text_color(t.faint).child(
        fmt::format("and {} more {}, listed in Settings", networks.size() - 6, networks.size() == 7 ? "network" : "networks")));
  return rows;
}

// Only 1 stays singular: "0 days", "1 day", "2 days".
std::string count(uint64_t n, std::string_view noun) { return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s"); }

}  // namespace rooms

namespace window {

fw::Element MainWindow::ranges(const theme::Theme& t) {
  auto row = fw::div().flex().items_center().p(3).gap(2).rounded(10).bg(t.track);
  for (Range r : RANGES)
    row.child(ui::seg_btn(label(r), r == range, label(r), t).on_click([this, r](const fw::MouseEvent&, fw::Window&, fw::App&) {
      // Changing the range also clears the donut hover before notify redraws.
      range = r;
      donut_hover.reset();
      notify();
    }));
  return row;
}

std::vector<fw::Element> MainWindow::long_rows(bool all, const std::string& prefix, const store::UsageList& apps,
                                               std::string_view search, const theme::Theme& t) {
  // SIZE_MAX lifts the cap once the full list is asked for.
  size_t limit = all ? SIZE_MAX : 40;
  auto rows = rooms::app_rows(prefix, apps, limit, search, t, app_opener());
  size_t n = rooms::matching(apps, search);
  // The button appears only when the matches exceed the cap: 55 matches show 40 rows and "Show all
  // 55 apps", and a click sets show_all.
  if (n > limit)
    rows.push_back(ui::ghost_btn({prefix, INT64_MAX}, t).child(fmt::format("Show all {} apps", n)).on_click(
        [this](const fw::MouseEvent&, fw::Window&, fw::App&) {
          show_all = true;
          notify();
        }));
  return rows;
}

}  // namespace window
