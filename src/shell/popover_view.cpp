// What the popover draws. Nothing is kept between renders: every render reads
// the application-wide values again.
#include <fmt/format.h>

#include <algorithm>

#include "firewall/filter.h"
#include "firewall/rules.h"
#include "framework/bytes.h"
#include "kit/ui.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "pages/firewall/builders.h"
#include "pages/firewall/page.h"
#include "pages/rooms/rooms.h"
#include "pages/window/window.h"
#include "shell/launch.h"
#include "shell/popover.h"
#include "usage/apps.h"
#include "usage/net.h"
#include "usage/store.h"
#include "usage/store_log.h"

namespace popover {

namespace {

using theme::Theme;
using fw::Hsla;

// One rem in pixels; paddings and gaps below are given as fractions of it, so 0.75f * REM is 12
// px.
constexpr float REM = 16;

// A click that leaves for the main window: the popover goes first.
fw::MouseFn leave_for(std::function<void(fw::App&)> open) {
  // The `open` callback is moved into the handler, and each click runs it with the app the click
  // came from.
  return [open = std::move(open)](const fw::MouseEvent&, fw::Window& w, fw::App& a) {
    w.close();
    open(a);
  };
}

struct Status {
  const char* text;
  Hsla colour;
  const char* label = "Firewall";  // above the text
};
// `asking` only changes the On text; every other state reads the same whether or not the firewall
// asks.
Status status_of(const filter::Filter& f, bool asking, const Theme& t) {
  switch (f.state) {
    case filter::FilterState::Off: return {"Paused", t.muted};
    case filter::FilterState::Installing: return {"Setting up…", t.muted};
    case filter::FilterState::Approve: return {"Waiting for the service", firewall::amber()};
    case filter::FilterState::Allow: return {"Turning on…", firewall::amber()};
    case filter::FilterState::On: return {asking ? "Blocking · Ask" : "Blocking", firewall::green()};
    case filter::FilterState::Absent: return {"Service not running", t.muted};
    // Both halves fit the card only on two lines.
    case filter::FilterState::Stopped: return {"Not blocking", firewall::red(), "Filter service stopped"};
    // The failure states fall through to here: the turn-off wording is shown only when `asked`
    // compares equal to false, and every other value reads as a failed turn-on.
    default: return {f.asked == false ? "Couldn't turn off" : "Couldn't turn on", firewall::red()};
  }
}

// States the popover can't mend with one click: the Firewall page says what to do.
bool needs_page(filter::FilterState state) {
  using enum filter::FilterState;
  // For these four states a click on the mode card opens the Firewall room instead of toggling the
  // filter.
  return state == Approve || state == Allow || state == Absent || state == Stopped;
}

// The card has three click behaviours: none while Installing, opening the Firewall room for
// `needs_page` states or when the user doesn't steer the filter, and toggling the filter
// otherwise.
fw::Element mode_card(const filter::Filter& f, bool asking, const Theme& t) {
  Status s = status_of(f, asking, t);
  bool on = f.state == filter::FilterState::On;
  auto card = fw::div().id("mode").flex_1().min_w(0).h(40).px(10).flex().items_center().gap(10).rounded(10)
                  .bg(t.card).border(1).border_color(t.border).children(
                      fw::div().size(22).flex_none().rounded_full().bg(s.colour).flex().items_center()
                          .justify_center().child(theme::icon(on ? "check" : "firewall", t.bg, 12)),
                      fw::div().flex_col().min_w(0).children(
                          fw::div().text_size(10).text_color(t.muted).child(s.label),
                          fw::div().text_size(12.5f).weight(500).truncate().child(s.text)));
  // Installing returns before the pointer cursor and hover colour are added, so it neither looks
  // nor acts clickable.
  if (f.state == filter::FilterState::Installing) return card;
  card.cursor_pointer().hover([bg = t.hover](fw::Style& st) { st.background = bg; });
  if (f.state == filter::FilterState::Stopped) card.tooltip(theme::tip(firewall::STOPPED));
  // The page also says why a user who may not steer the filter can't turn it on or off.
  if (needs_page(f.state) || !f.steers)
    return std::move(card).on_click(leave_for([](fw::App& a) { window::open_at(a, window::Room::Firewall); }));
  // Only On pauses here; Off and the failed states all ask to turn blocking on.
  return std::move(card)
      .tooltip(theme::tip(on ? "Pause blocking" : "Turn on blocking"))
      .on_click([on](const fw::MouseEvent&, fw::Window&, fw::App& a) { filter::enable(a, !on); });
}

fw::Element ask_button(bool asking, bool steers, const Theme& t) {
  // The button is filled with the ink colour and its bell drawn in the background colour while
  // asking is on, and outlined otherwise.
  auto button = fw::div().id("ask").size(40).flex_none().rounded_full().flex().items_center().justify_center().border(1)
      .border_color(asking ? t.ink : t.border).bg(asking ? t.ink : t.card).cursor_pointer()
      .tooltip(theme::tip(asking ? "Ask about new apps: on" : "Ask about new apps: off"))
      .on_click([asking](const fw::MouseEvent&, fw::Window&, fw::App& a) { rules::set_ask(a, !asking); })
      .child(theme::icon("bell", asking ? t.bg : t.muted, 16));
  // Without steering rights the button stays visible but inert, so its state can still be read.
  if (!steers) fw::inert(button);
  return button;
}

fw::Element speed_header(const net::Usage& usage, const Theme& t) {
  // The newest sample is the last one; with no samples yet both rates show as zero.
  auto now = usage.rates.empty() ? std::pair<double, double>{0, 0} : usage.rates.back();
  return fw::div().flex_none().h(40).px(REM).flex().items_center().gap(REM).border_t(1).border_color(t.border).children(
      fw::div().flex_1().text_size(11.5f).text_color(t.muted).child("Speed"),
      speed_label("arrow-down", t.accent, t, now.first), speed_label("arrow-up", t.green, t, now.second));
}

fw::Element speed_graph(const net::Usage& usage, const Theme& t) {
  std::vector<std::pair<double, double>> samples(usage.rates.begin(), usage.rates.end());
  // The scale starts at 64000 and grows to the largest combined sample; for samples (30000, 10000)
  // and (50000, 20000) it becomes 70000, while light traffic keeps the floor, so small rates never
  // fill the graph.
  double top = 64000;
  for (auto& [down, up] : samples) top = std::max(top, down + up);
  return fw::div().h(72).px(REM).pb(0.75f * REM).flex_none().child(theme::speed_graph(std::move(samples), t, top));
}

fw::Element plan_row(const Plan& plan, uint64_t used, const Theme& t) {
  // The cap is in decimal gigabytes, so 10 GB gives 1e10 bytes for the rail.
  double cap = static_cast<double>(plan.cap_gb) * 1e9;
  // 90 % or more: red, compared in whole numbers so exactly 90 % counts.
  bool high = static_cast<double>(used) * 10 >= static_cast<double>(plan.cap_gb) * 9e9;
  uint64_t cap_bytes = static_cast<uint64_t>(plan.cap_gb) * 1000000000ull;
  // Clamped so that usage past the cap shows "0 B left" rather than wrapping around as an unsigned
  // value.
  uint64_t left = used >= cap_bytes ? 0 : cap_bytes - used;
  return fw::div().h(28).px(REM).flex().items_center().gap(0.75f * REM).text_size(11.5f).children(
      fw::div().flex_none().nowrap().text_color(t.muted).child("Data plan"),
      fw::div().flex_1().child(ui::rail(high ? firewall::red() : t.ink, t, static_cast<double>(used), cap)),
      fw::div().flex_none().nowrap().child(fmt::format("{} left", fw::fmt_bytes(left, 1))));
}

fw::Element totals(fw::App& app, const store::Day* today, const Theme& t) {
  const auto& usage = app.global<net::Usage>();
  // With no entry for today the totals read zero.
  store::Pair day = today ? today->total : store::Pair{};
  auto block = fw::div().flex_none().py(0.25f * REM).border_t(1).border_color(t.border).flex_col().children(
      total_row("Today", day.down, day.up, t), total_row("Since startup", usage.last.first, usage.last.second, t));
  const Plan& plan = app.global<Plan>();
  // A cap of 0 means no plan, so no plan row is added.
  if (plan.cap_gb != 0) block.child(plan_row(plan, plan.used(app.global<store::Log>()), t));
  return block;
}

fw::Element questions(fw::App& app, const Theme& t) {
  const auto& asks = app.global<filter::Filter>().asks;
  // At most three questions are listed; the rest wait until the first ones are answered.
  std::vector<filter::Event> first(asks.begin(), asks.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(asks.size(), 3)));
  return fw::div().flex_none().px(REM).py(0.25f * REM).text_size(11.5f).border_t(1).border_color(t.border).flex_col()
      .children(firewall::ask_rows(first, app.global<Current>().key.has_value(), t));
}

fw::Element blocked_row(fw::App& app, const store::Day* today, const Theme& t) {
  uint64_t count = 0;
  // Sums today's per-app blocked counts; the ring below only supplies the most recent entry.
  if (today)
    for (auto& [name, n] : today->blocked) count += n;
  auto text = fw::div().flex_1().min_w(0).flex_col().child("Blocked today");
  const auto& ring = app.global<filter::Filter>().blocked;
  // The subtitle shows the last entry of the filter's `blocked` ring, as app and host.
  if (!ring.empty())
    text.child(fw::div().text_size(10.5f).text_color(t.faint).truncate().child(
        fmt::format("{} · {}", ring.back().app, ring.back().host)));
  return fw::div().id("blocked").flex_none().h(36).px(REM).flex().items_center().gap(8).text_size(12)
      .border_t(1).border_color(t.border).cursor_pointer()
      .hover([bg = t.hover](fw::Style& st) { st.background = bg; })
      .on_click(leave_for([](fw::App& a) { window::open_at(a, window::Room::Firewall); }))
      .children(fw::div().min_w(20).h(18).px(5).flex().items_center().justify_center().rounded_full()
                    .text_size(10.5f).weight(600).bg(count > 0 ? theme::under_white(firewall::red()) : t.track)
                    .text_color(count > 0 ? fw::white() : t.muted).child(std::to_string(count)),
                std::move(text), theme::icon("caret-right", t.muted, 10));
}

// The empty flex-1 div pushes both buttons to the right edge.
fw::Element footer(const Theme& t) {
  return fw::div().flex_none().h(40).px(0.5f * REM).flex().items_center().gap(0.25f * REM).border_t(1)
      .border_color(t.border).children(
          fw::div().flex_1(),
          theme::icon_button("open", "window", t).tooltip(theme::tip("Open Purlow")).on_click(leave_for(window::open)),
          theme::icon_button("quit", "power", t).tooltip(theme::tip("Quit Purlow"))
              .on_click([](const fw::MouseEvent&, fw::Window&, fw::App& a) { shell::quit(a); }));
}

}  // namespace

// A rate below 1 is drawn faint, so an idle link reads as quiet at a glance.
fw::Element speed_label(const std::string& icon, Hsla colour, const Theme& t, double rate) {
  return fw::div().flex_none().flex().items_center().gap(0.25f * REM).children(
      theme::icon(icon, colour, 12),
      fw::div().text_size(13).weight(600).text_color(rate < 1 ? t.faint : t.fg).child(net::fmt_speed(rate)));
}

fw::Element total_row(std::string label, uint64_t down, uint64_t up, const Theme& t) {
  // Fixed 76-px cells keep the download and upload columns aligned across every totals row.
  auto cell = [](const char* icon, Hsla colour, uint64_t bytes) {
    return fw::div().w(76).flex_none().flex().items_center().justify_end().gap(0.25f * REM).children(
        theme::icon(icon, colour, 10), fw::div().nowrap().child(fw::fmt_bytes(bytes, 1)));
  };
  return fw::div().h(28).px(REM).flex().items_center().gap(0.75f * REM).text_size(11.5f).children(
      fw::div().flex_1().min_w(0).text_color(t.muted).truncate().child(std::move(label)),
      cell("arrow-down", t.accent, down), cell("arrow-up", t.green, up));
}

fw::Element activity(fw::App& app, const Theme& t) {
  const auto& live = app.global<apps::Live>().rates;
  // The list is a fixed 104 px, which is four 26-px rows, so the popover keeps the same height
  // whether it is quiet or shows one to four apps.
  auto list = fw::div().h(104).flex_col();
  if (live.empty())
    list.child(fw::div().py(6).px(REM).text_size(11.5f).text_color(t.faint).child("Quiet: no app is using the network"));
  // Only the first four apps of `Live` are shown; the index gives each row its element id and its
  // room colour.
  for (size_t i = 0; i < std::min<size_t>(live.size(), 4); ++i) {
    const auto& [name, rate] = live[i];
    list.child(fw::div().id("active", static_cast<int64_t>(i)).h(26).px(8).mx(4).flex().items_center().gap(8)
                   .rounded(6).text_size(12).cursor_pointer()
                   .hover([bg = t.hover](fw::Style& st) { st.background = bg; })
                   .on_click(leave_for([app_name = name](fw::App& a) { window::open_app(a, app_name); }))
                   .children(ui::app_icon(name, rooms::colour(i, t), 16, t),
                             fw::div().flex_1().min_w(0).truncate().child(name),
                             fw::div().flex_none().text_size(11).text_color(t.muted)
                                 .child(net::fmt_speed(rate.first + rate.second))));
  }
  return fw::div().flex_none().pb(8).border_t(1).border_color(t.border).flex_col().children(
      fw::div().h(26).px(REM).pb(4).flex().items_end().font(theme::PAPER_MONO).text_size(10.5f).weight(500)
          .text_color(t.muted).child("On the network now"),
      std::move(list));
}

fw::Element Popover::controls(fw::App& app, const Theme& t) {
  // Asking counts as on whenever `ask_known` holds a value.
  bool asking = app.global<Firewall>().ask_known.has_value();
  return fw::div().flex_none().h(60).px(10).flex().items_center().gap(8).children(
      mode_card(app.global<filter::Filter>(), asking, t),
      ask_button(asking, app.global<filter::Filter>().steers, t));
}

fw::Element Popover::render(fw::Window& window, fw::App& app) {
  Theme t = Theme::of(window);
  const auto& log = app.global<store::Log>();
  // Today's entry is looked up by `store::date(0)`; a missing day becomes a null pointer that
  // `totals` and `blocked_row` read as zero.
  auto it = log.days.find(store::date(0));
  const store::Day* today = it == log.days.end() ? nullptr : &it->second;
  const auto& usage = app.global<net::Usage>();
  // Square: without a compositor, corners left unpainted show black.
  auto root = fw::div().size_full().flex_col().overflow_hidden().bg(t.bg).border(1).border_color(t.border)
                  .font(".SystemUIFont").text_color(t.fg);
  // The firewall controls appear only when `can_block_` was set at construction; they are not
  // re-checked on each render.
  if (can_block_) root.child(controls(app, t));
  root.child(speed_header(usage, t)).child(speed_graph(usage, t)).child(totals(app, today, t));
  // The questions block is added only while questions are pending, so the height changes when
  // questions come and go.
  if (!app.global<filter::Filter>().asks.empty()) root.child(questions(app, t));
  return std::move(root).children(activity(app, t), blocked_row(app, today, t), footer(t));
}

}  // namespace popover
