// One app's page in the Apps room: what it moved in the range (through the
// filters), its blocked connections and the hosts it talked to (over every
// network), each with its share and switch, beside its inspector.
#include <fmt/format.h>

#include <algorithm>

#include "firewall/filter.h"
#include "firewall/rules.h"
#include "framework/bytes.h"
#include "kit/ui.h"
#include "pages/firewall/builders.h"
#include "pages/firewall/page.h"
#include "pages/rooms/apps.h"
#include "pages/rooms/parts.h"
#include "usage/hosts.h"

namespace rooms {

// The bytes come from the filtered log. The blocked count, hosts and guessed hosts come from the
// global log over the same range, so the filters narrow only the byte figures.
AppFigures app_figures(const store::Log& filtered, const store::Log& global, window::Range range,
                       const std::string& app, const Firewall& rules) {
  AppFigures f;
  // range_days yields the range's day records and the caption that every stat on the page repeats.
  auto [days, caption] = range_days(range, filtered);
  f.caption = std::move(caption);
  for (const store::Day* d : days)
    if (auto it = d->apps.find(app); it != d->apps.end()) f.pair += it->second;
  std::vector<const store::Day*> all = range_days(range, global).first;
  // The unfiltered days are kept as `all` and used by the blocked count, hosts_of and guessed.
  for (const store::Day* d : all)
    if (auto it = d->blocked.find(app); it != d->blocked.end()) f.blocked += it->second;
  f.hosts = firewall::hosts_of(all, app, rules);
  f.guessed = store::guessed(all, app);
  return f;
}

namespace {

// One host row with id ("page-host", i). The host's company follows the name when hosts::company
// knows one, and the meter is scaled against the card's largest host.
fw::Element host_row(size_t i, const std::string& app, const std::string& host, store::Pair p, uint64_t max,
                     firewall::Verdict verdict, bool switchable, const theme::Theme& t) {
  auto name =
      fw::div().flex().flex_1().min_w(0).items_baseline().gap(6).child(fw::div().min_w(0).truncate().child(host));
  if (auto company = hosts::company(host))
    name.child(fw::div().flex_none().text_size(11).text_color(t.faint).child(*company));
  return fw::div()
      .id("page-host", static_cast<int64_t>(i))
      .flex()
      .items_center()
      .h(34)
      .px(6)
      .gap(10)
      .text_size(12.5f)
      .children(theme::icon("globe", t.faint, 15), std::move(name),
                ui::pair_column(p.down, p.up, t, 52).text_size(11).text_color(t.muted),
                firewall::meter(p.down, p.up, max, t),
                switchable ? firewall::switch_xv("page-host-v", static_cast<int64_t>(i), verdict, t, app, host)
                           : firewall::no_switch());
}

fw::Element hosts_card(window::MainWindow& w, const std::string& app, const AppFigures& f, fw::App& ctx,
                       const theme::Theme& t) {
  // The note says where host names come from, depending on whether the filter is connected.
  bool named = ctx.global<filter::Filter>().connected;
  auto card = ui::titled(
      "Where it goes",
      firewall::note(named ? "Names from the firewall" : "Names from reverse DNS until blocking is on", t), t);
  if (f.hosts.empty()) return std::move(card).child(ui::empty("No destinations recorded yet", t));
  // Starting at 1 means that even when every host has zero bytes, the meters get a nonzero scale.
  uint64_t max = 1;
  for (const auto& [host, p] : f.hosts) max = std::max(max, p.sum());
  // Without show_all at most 30 rows are built: 45 hosts give 30 rows and a "Show all 45" button.
  size_t limit = w.show_all ? f.hosts.size() : std::min<size_t>(f.hosts.size(), 30);
  auto rows = fw::div().flex_col();
  // Verdicts are built inside with_now, so each switch reflects the rules as they stand at the
  // current time.
  rules::with_now(ctx, [&](const Now& now) {
    firewall::Verdicts verdicts(ctx.global<Firewall>(), now);
    for (size_t i = 0; i < limit; ++i) {
      const auto& [host, p] = f.hosts[i];
      // "Local network" and hosts known only from reverse lookups get a placeholder instead of a
      // switch.
      bool switchable = host != "Local network" && !f.guessed.contains(host);
      rows.child(host_row(i, app, host, p, max, verdicts.of(app, host), switchable, t));
    }
  });
  if (f.hosts.size() > limit)
    rows.child(fw::div().flex().pt(6).child(
        firewall::btn("hosts-all", fmt::format("Show all {}", f.hosts.size()), t)
            .on_click([self = w.weak_from_this()](const fw::MouseEvent&, fw::Window&, fw::App&) {
              // The window is held weakly, so a click after it is gone does nothing.
              if (auto v = self.lock()) {
                v->show_all = true;
                v->notify();
              }
            })));
  return std::move(card).child(std::move(rows));
}

}  // namespace

fw::Element app_page(window::MainWindow& w, const std::string& app, fw::App& ctx, fw::Window& window, float width,
                     const theme::Theme& t) {
  // The window's own log carries the filters; the app's global log does not.
  AppFigures f = app_figures(*w.log(), ctx.global<store::Log>(), w.range, app, ctx.global<Firewall>());

  fw::Element back = ui::btn_base("app-back", t)
                         .px(10)
                         .hover([hover = t.hover](fw::Style& s) { s.background = hover; })
                         .children(theme::icon("caret-left", t.muted, 12), "All apps")
                         .on_click([self = w.weak_from_this()](const fw::MouseEvent&, fw::Window&, fw::App&) {
                           if (auto v = self.lock()) {
                             // Clearing page_app returns the room to the app list. Bumping
                             // generation, which the charts receive, marks the room as changed.
                             v->page_app.reset();
                             ++v->generation;
                             v->notify();
                           }
                         });
  fw::Element head =
      ui::view_head(app, fmt::format("{} {}", fw::fmt_bytes(f.pair.sum(), 1), f.caption),
                    fw::div().flex().items_center().gap(0.5f * fw::REM).children(std::move(back), w.ranges(t)), t);
  fw::Element figures = fw::div().grid(3).gap(10).children(
      ui::stat("Download", fw::fmt_bytes(f.pair.down, 1), f.caption, t),
      ui::stat("Upload", fw::fmt_bytes(f.pair.up, 1), f.caption, t),
      ui::stat("Blocked", std::to_string(f.blocked), fmt::format("connections {}", f.caption), t));
  fw::Element main = fw::div().flex_col().flex_1().min_w(0).gap(12).children(std::move(head), std::move(figures),
                                                                             hosts_card(w, app, f, ctx, t));
  fw::Element inspector = firewall::inspector(firewall::Page{w, window, ctx, t}, app, false);

  // From a content width of 820 the inspector sits beside the figures in a 300-wide column; below
  // that it stacks under them.
  bool side = content_width(width) >= 820;
  auto page = room_column("app-page");
  if (!side) return std::move(page).children(std::move(main), std::move(inspector));
  return std::move(page).child(fw::div().flex().items_start().gap(12).children(
      std::move(main), fw::div().id("app-inspector").w(300).flex_none().child(std::move(inspector))));
}

}  // namespace rooms
