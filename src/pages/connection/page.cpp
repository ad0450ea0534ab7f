// The Connection page: the link's state, three figures, the latency graph
// with the connection details, packet loss by hour, the speed tests and, when
// the router setting is on, the router's own counters.
#include <fmt/format.h>

#include <algorithm>

#include "framework/bytes.h"
#include "kit/details.h"
#include "kit/ui.h"
#include "networks/monitor.h"
#include "networks/networks.h"
#include "networks/router.h"
#include "pages/connection/connection.h"
#include "pages/firewall/builders.h"
#include "pages/window/window.h"
#include "platform/clock.h"
#include "usage/net.h"
#include "usage/settings.h"
#include "usage/store.h"

namespace window {

namespace {

// Subtitle text under the cards' titles: 11-point, in the colour given.
fw::Element caption(std::string text, fw::Hsla colour) {
  return fw::div().text_size(11).text_color(colour).child(std::move(text));
}

// Builds the three figures in a grid of `columns` columns. The last-test figure reads the newest
// test at the back of `m.tests`: its download is the value, and its upload and time form the line
// under it. With no tests it shows a dash over "Not run yet".
fw::Element figures(const monitor::Monitor& m, const Prefs& prefs, int columns, const theme::Theme& t) {
  connection::Figure lat = connection::latency(m, prefs.host);
  // One clock read serves both the downtime value and its line, so the two count the same outages
  // even if an outage crosses the counting threshold between the calls.
  int64_t now = platform::clock().wall();
  fw::Element last_line = m.tests.empty()
                              ? fw::text("Not run yet")
                              : fw::div().flex().items_center().gap(4).children(
                                    theme::icon("arrow-up", t.green, 10),
                                    fw::div().min_w(0).truncate().child(fmt::format(
                                        "{} · {}", net::fmt_speed(m.tests.back().up), store::when(m.tests.back().at))));
  return fw::div().id("conn-figures").grid(columns).gap(10).children(
      ui::stat("Latency", std::move(lat.value), std::move(lat.line), t),
      ui::stat("Downtime today", monitor::duration(connection::downtime_today(m, now)), connection::downtime_line(m, now), t),
      ui::stat("Last speed test", m.tests.empty() ? "–" : net::fmt_speed(m.tests.back().down), std::move(last_line),
               t));
}

fw::Element latency_card(const monitor::Monitor& m, const Prefs& prefs, const networks::Details& details, int columns,
                         const theme::Theme& t) {
  std::vector<std::pair<double, double>> samples;
  samples.reserve(m.recent.size());
  // The graph's top is 1.25 times the slowest received ping, but never below 62.5. With a longest
  // of 80 ms the top is 100; with only 20 ms pings, or none received, it is 62.5. Lost pings are
  // empty entries and are left out of the longest.
  double longest = 0;
  for (const auto& r : m.recent)
    if (r) longest = std::max(longest, static_cast<double>(*r));
  double top = 1.25 * std::max(50.0, longest);
  // Each sample is a pair. A received ping gives (ms, 0) and a lost one gives (0, top), so a loss
  // draws as a full-height bar in the second series.
  for (const auto& r : m.recent) samples.emplace_back(r ? static_cast<double>(*r) : 0.0, r ? 0.0 : top);
  // The graph is drawn with a copy of the theme whose green is the firewall red; the caption tells
  // the reader that red marks a lost ping.
  theme::Theme lost = t;
  lost.green = firewall::red();
  std::string text = prefs.host.empty() ? "Off · pick a ping host in Settings"
                                        : fmt::format("to {}, every {}s · red is a lost ping", prefs.host,
                                                      connection::PING_EVERY);
  return ui::titled("Latency", caption(std::move(text), t.muted), t)
      .id("conn-latency")
      .children(fw::div().id("conn-graph").h(96).child(theme::speed_graph(std::move(samples), lost, top)),
                monitor::details(details, static_cast<uint16_t>(columns), t));
}

fw::Element test_rows(const monitor::Monitor& m, const theme::Theme& t) {
  auto rows = fw::div().flex_col().gap(8);
  // Shows at most five rows, newest first. Row i reads from the back of the list, so with seven
  // tests it shows indices 6 down to 2.
  size_t shown = std::min<size_t>(5, m.tests.size());
  for (size_t i = 0; i < shown; ++i) {
    const monitor::Test& test = m.tests[m.tests.size() - 1 - i];
    rows.child(fw::div().flex().items_center().gap(12).text_size(12).children(
        fw::div().flex_1().min_w(0).truncate().text_color(t.muted).child(store::when(test.at)),
        ui::pair_speed(t, test.down, test.up)));
  }
  return rows;
}

fw::Element router_card(const router::Router& r, const theme::Theme& t) {
  auto card = ui::titled("Router", caption(connection::router_caption(r), t.faint), t).id("conn-router");
  // With no rates yet the card shows only the waiting text. Otherwise the newest rate pair gives
  // the current in and out, and the total adds both directions.
  if (r.rates.empty()) return std::move(card).child(ui::empty(connection::router_waiting(r), t));
  auto [in, out] = r.rates.back();
  return std::move(card).children(
      fw::div().h(72).child(theme::speed_graph({r.rates.begin(), r.rates.end()}, t, speed_top(r.rates))),
      fw::div().flex().items_center().gap(16).text_size(12).children(
          ui::pair_speed(t, in, out),
          fw::div().min_w(0).truncate().text_color(t.muted).child(fmt::format(
              "{} since Purlow started watching", fw::fmt_bytes(r.totals.first + r.totals.second, 1)))));
}

}  // namespace

fw::Element MainWindow::connection(const theme::Theme& t, float width) {
  const auto& m = app_.global<monitor::Monitor>();
  const auto& prefs = app_.global<Prefs>();
  connection::Columns cols = connection::columns(width);

  // While a test runs, the button is plain text with no hover or click, so a second test cannot be
  // started from here.
  auto button = ui::btn_base("speed-test", t).bg(t.card).px(12);
  if (m.testing) {
    button.child("Testing…");
  } else {
    fw::Hsla hover = t.hover;
    button.hover([hover](fw::Style& s) { s.background = hover; })
        .cursor_pointer()
        .on_click([](const fw::MouseEvent&, fw::Window&, fw::App& app) {
          // Refreshing every window after starting the test lets the button turn to "Testing…" at
          // once.
          monitor::start_test(app);
          app.refresh_windows();
        })
        .child("Run speed test");
  }

  auto loss = ui::titled("Packet loss", caption("Last 7 days, by hour", t.faint), t)
                  .id("conn-loss-card")
                  .child(fw::div().h(150).child(charts::heatmap(chart("conn-loss"), generation,
                                                                connection::loss_map(m), t)));
  auto tests = ui::titled("Speed tests", caption(connection::schedule(prefs.test_every), t.faint), t).id("conn-tests-card");
  // The chart and the recent rows appear only once a test exists; before that, one line invites a
  // run.
  if (m.tests.empty()) {
    tests.child(ui::empty("Run a test to measure your connection", t));
  } else {
    tests.children(fw::div().h(140).child(charts::bars(chart("conn-tests"), generation, connection::tests_chart(m, t), t)),
                   test_rows(m, t));
  }

  auto page = fw::div().id("connection").flex_col().gap(12).children(
      ui::view_head("Connection", connection::status(m), std::move(button), t),
      figures(m, prefs, cols.figures, t),
      latency_card(m, prefs, app_.global<networks::Details>(), cols.details, t),
      fw::div().id("conn-cards").grid(cols.cards).gap(12).children(std::move(loss), std::move(tests)));
  // The router card follows the grids only while the router setting is on, and only then is the
  // router global read.
  if (prefs.router) page.child(router_card(app_.global<router::Router>(), t));
  return page;
}

}  // namespace window
