// The frame of the main window: the sidebar with the rooms and the live speed,
// the main area with its scroll view, filter bar and page. The window
// manager's title bar moves the window: the top of the frame is content.
#include <algorithm>

#include "kit/ui.h"
#include "networks/networks.h"
#include "pages/window/window.h"
#include "usage/net.h"

namespace window {

namespace {

fw::Element speed_row(const char* icon, double rate, fw::Hsla colour, const char* word, const theme::Theme& t) {
  return fw::div().flex().items_center().gap(0.5f * fw::REM).children(
      theme::icon(icon, colour, 11), fw::div().flex_1().min_w(0).truncate().child(net::fmt_speed(rate)),
      fw::div().text_size(11).weight(400).text_color(t.muted).child(word));
}

}  // namespace

double speed_top(const std::deque<std::pair<double, double>>& rates) {
  // A floor of 64000 keeps a near-idle graph from filling the card; the top sits 25% above the
  // busiest combined rate, so a peak of 800000 gives 1000000.
  double peak = 64000;
  for (const auto& [down, up] : rates) peak = std::max(peak, down + up);
  return 1.25 * peak;
}

fw::Element MainWindow::speed_card(const theme::Theme& t) {
  const auto& rates = app_.global<net::Usage>().rates;
  // With no rates yet, both rows show zero.
  std::pair<double, double> last = rates.empty() ? std::pair{0.0, 0.0} : rates.back();
  auto card = fw::div().flex_col().gap(8).p(12).rounded(12).border(1).border_color(t.border).children(
      fw::div().text_size(11).text_color(t.muted).child("Current speed"),
      fw::div().flex_col().text_size(13).weight(500).children(speed_row("arrow-down", last.first, t.accent, "Down", t),
                                                              speed_row("arrow-up", last.second, t.green, "Up", t)),
      fw::div().id("speed-graph").h(36).child(
          theme::speed_graph(std::vector<std::pair<double, double>>(rates.begin(), rates.end()), t, speed_top(rates))));
  // The network line appears only when there is a current key, falling back to the key when the
  // network has no entry.
  if (const auto& key = app_.global<Current>().key) {
    const auto& known = app_.global<Networks>().map;
    auto it = known.find(*key);
    card.child(fw::div().id("sidebar-net").flex().items_center().gap(6).text_size(11).text_color(t.muted).children(
        fw::div().size(6).flex_none().rounded_full().bg(t.green),
        fw::div().min_w(0).truncate().child(it != known.end() ? it->second.name : *key)));
  }
  return card;
}

fw::Element MainWindow::sidebar(const theme::Theme& t) {
  auto list = fw::div().flex_col();
  for (const auto& e : ROOMS) {
    // The Firewall room is listed only while firewall_ is set.
    if (e.room == Room::Firewall && !firewall_) continue;
    bool selected = e.room == room;
    auto row = fw::div().id(e.label).flex().items_center().gap(10).py(5).px(10).rounded(8).text_size(12.5f)
                   .cursor_pointer();
    if (selected) {
      row.bg(t.track).text_color(t.fg).weight(500).child(theme::icon(e.key, t.ink, 15));
    } else {
      fw::Hsla hover = t.hover;
      row.text_color(t.muted).hover([hover](fw::Style& s) { s.background = hover; }).child(theme::icon(e.key, t.muted, 15));
    }
    list.child(std::move(row).child(e.label).on_click([this, to = e.room](const fw::MouseEvent&, fw::Window&, fw::App&) {
      // Switching rooms goes through go() rather than setting room directly.
      go(to);
    }));
  }
  return fw::div()
      .id("sidebar")
      .w(188)
      .flex_none()
      .h_full()
      .flex_col()
      .pt(14)
      .pr(10)
      .pb(14)
      .pl(10)
      .gap(16)
      .bg(t.panel)
      .border_r(1)
      .border_color(t.border)
      .children(fw::div()
                    .id("title")
                    .px(10)
                    .font(theme::PAPER_MONO)
                    .text_size(16)
                    .weight(700)
                    .child("Purlow"),
                std::move(list), fw::div().flex_1(), speed_card(t));
}

fw::Element MainWindow::page(const theme::Theme& t) {
  switch (room) {
    case Room::Overview: return overview(t);
    case Room::Daily: return daily(t);
    case Room::Weekly: return weekly(t);
    case Room::Monthly: return monthly(t);
    case Room::Apps: return apps(t);
    case Room::Firewall: return firewall(t);
    // Only the connection page is given the viewport width.
    case Room::Connection: return connection(t, window_.viewport().width);
    case Room::Settings: return settings(t);
  }
  // Reached only for a value outside the enum, which falls back to the overview.
  return overview(t);
}

fw::Element MainWindow::render(fw::Window& window, fw::App&) {
  theme::Theme t = theme::Theme::of(window);
  fw::Element body;
  // Settings skips the scroll view and the filter bar, because its own pane scrolls.
  if (room == Room::Settings) {
    body = page(t);
  } else {
    body = fw::div().id("main").size_full().scroll_y().pt(22).pr(22).pb(28).pl(22).child(
        fw::div().id("content").flex_col().w_full().max_w(1100).mx_auto().gap(12).child(filters(t)).child(page(t)));
  }
  auto main = fw::div().id("main-area").flex_1().min_w(0).h_full().child(std::move(body));
  return fw::div()
      .id("root")
      .size_full()
      .flex()
      .track_focus(focus)
      .bg(t.bg)
      .text_color(t.fg)
      .font(fw::SYSTEM_FONT)
      .text_size(13)
      .children(sidebar(t), std::move(main));
}

}  // namespace window
