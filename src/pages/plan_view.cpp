/*
 * Computes where a data plan's billing period stands and builds the two cards that show it.
 * `outlook` turns the plan's cap, reset day and bytes used into the period's bounds, the bytes
 * left and, when the pace so far would pass the cap before the reset, the day it runs out.
 * `status_line` and `summary` render that outlook for the Overview card. `settings` builds the
 * pane of spinners and a toggle, and each change goes through `edit` on the app's global Plan.
 * Both cards read the Plan, Networks and store log from the app globals on every build.
 */
#include "pages/plan_view.h"

#include <fmt/format.h>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "pages/firewall/builders.h"
#include "pages/rooms/rooms.h"
#include "usage/store.h"
#include "usage/store_log.h"

namespace plan {

namespace {

// A decimal gigabyte: a cap_gb of 5 gives 5000000000 bytes.
inline constexpr uint64_t GB = 1000000000;
// Products of a hand-edited cap of billions of gigabytes must not wrap.
using Wide = unsigned __int128;

// Every step reads the known networks from the app globals and applies `change` to the Plan
// through `edit`, so each row's lambda only has to change the plan.
fw::Element spin(const char* id, const char* label, std::string value,
                 std::function<void(Plan&, const Networks&, int)> change, const theme::Theme& t) {
  return ui::spin(id, label, std::move(value),
                  [change = std::move(change)](int step, fw::Window&, fw::App& app) {
                    const Networks& known = app.global<Networks>();
                    edit(app, [&](Plan& p) { change(p, known, step); });
                  },
                  t);
}

}  // namespace

Outlook outlook(const Plan& p, uint64_t used, int64_t today) {
  Period period = plan::period(p.reset_day, today);
  Outlook o;
  o.start = period.first;
  o.next = period.end;
  // Clamped to at least 1, so the per-day allowance in status_line never divides by zero.
  o.days_left = std::max<int64_t>(1, o.next - today);
  // Counts today itself: on the period's first day elapsed is 1.
  o.elapsed = std::max<int64_t>(1, today - o.start + 1);
  // The cap is multiplied out in 128 bits and clamped only for the shown cap, so a huge
  // hand-edited cap_gb reads as UINT64_MAX instead of wrapping.
  Wide cap = Wide{p.cap_gb} * GB;
  o.cap = cap > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(cap);
  o.used = used;
  // The bytes left drop to 0 once used reaches the cap, rather than wrapping below zero.
  o.left = used < o.cap ? o.cap - used : 0;
  // The pace of the elapsed days, carried to the reset, passes the cap.
  auto elapsed = static_cast<uint64_t>(o.elapsed);
  Wide length = static_cast<uint64_t>(o.next - o.start);
  // Projects the pace over the whole period and keeps runs_out only if that passes the cap. Used 0
  // makes the projection 0, so the division below only runs with used above 0. Example: 30-day
  // period, 10 days elapsed, 40 GB used, 100 GB cap projects 120 GB, and runs_out is start +
  // 100·10/40 − 1 = start + 24.
  if (used < cap && cap < length * used / elapsed)
    o.runs_out = o.start + static_cast<int64_t>(cap * elapsed / used) - 1;
  return o;
}

std::string status_line(const Outlook& o) {
  std::string reset = store::label(store::key_of(o.next));
  // Once the cap is reached only the reset is shown, since nothing is left to share out.
  if (o.used >= o.cap) return fmt::format("Cap reached · resets {}", reset);
  // The daily allowance is what is left split over the remaining days: 30 GB left with 10 days to
  // go reads 3 GB a day.
  return fmt::format("{} left · {} a day for {} days · resets {}", fw::fmt_bytes(o.left, 1),
                     fw::fmt_bytes(o.left / static_cast<uint64_t>(o.days_left), 1), o.days_left, reset);
}

std::string network_name(const std::optional<std::string>& key, const Networks& networks) {
  if (!key) return "All networks";
  auto it = networks.map.find(*key);
  // A key missing from the known networks is shown as the raw key.
  return it != networks.map.end() ? it->second.name : *key;
}

std::optional<fw::Element> summary(const theme::Theme& t, fw::App& app) {
  const Plan& p = app.global<Plan>();
  // A cap of 0 means the plan is off, and then the Overview shows no card.
  if (p.cap_gb == 0) return std::nullopt;
  Outlook o = outlook(p, p.used(app.global<store::Log>()), rooms::today());
  std::string title = p.network ? fmt::format("Data plan on {}", network_name(p.network, app.global<Networks>()))
                                : "Data plan";
  // The rail turns red from 90% of the unclamped cap, compared in 128 bits. For a 100 GB cap, 90
  // GB gives 900e9 ≥ 900e9.
  bool high = Wide{o.used} * 10 >= Wide{p.cap_gb} * 9 * GB;
  auto card = ui::titled(std::move(title), std::nullopt, t).id("plan-card").children(
      fw::div().flex().items_baseline().gap(0.5f * fw::REM).children(
          fw::div().text_size(20).weight(500).child(fw::fmt_bytes(o.used, 1)),
          fw::div().text_color(t.muted).child(fmt::format("of {}", fw::fmt_bytes(o.cap, 1)))),
      ui::rail(high ? firewall::red() : t.ink, t, static_cast<double>(o.used), static_cast<double>(o.cap)),
      fw::div().text_size(12).text_color(t.muted).child(status_line(o)));
  // The warning line appears only when outlook projected a run-out before the reset.
  if (o.runs_out)
    card.child(fw::div().text_size(12).text_color(firewall::red()).child(fmt::format(
        "At this rate the cap runs out around {}", store::label(store::key_of(*o.runs_out)))));
  return card;
}

fw::Element settings(const theme::Theme& t, fw::App& app) {
  const Plan& p = app.global<Plan>();
  auto rows = fw::div().flex_col().gap(10).text_size(12).child(
      spin("cap", "Cap", p.cap_gb ? fw::fmt_bytes(uint64_t{p.cap_gb} * GB, 1) : "Off",
           [](Plan& plan, const Networks&, int step) { plan.step_cap(step); }, t));
  auto card = ui::titled("Data plan", std::nullopt, t).id("plan-pane");
  // While the cap is off, only the cap row shows; the other settings appear once a cap is set.
  if (p.cap_gb == 0) return std::move(card).child(std::move(rows));
  rows.children(
      spin("reset", "Resets on day", std::to_string(p.reset_day),
           [](Plan& plan, const Networks&, int step) { plan.step_reset_day(step); }, t),
      spin("free-from", "Free hours from", fmt::format("{:02}:00", p.free_from),
           [](Plan& plan, const Networks&, int step) { plan.step_free_from(step); }, t),
      spin("free-to", "Free hours until", fmt::format("{:02}:00", p.free_to),
           [](Plan& plan, const Networks&, int step) { plan.step_free_to(step); }, t),
      spin("network", "Network", network_name(p.network, app.global<Networks>()),
           [](Plan& plan, const Networks& known, int step) { plan.step_network(known, step); }, t),
      ui::toggle("upload-counts", "Count uploads too", p.upload_counts,
                 [](bool on, fw::Window&, fw::App& a) { edit(a, [on](Plan& plan) { plan.upload_counts = on; }); }, t));
  return std::move(card).children(
      std::move(rows), fw::div().text_size(11).text_color(t.faint).child("Notified at 80% and 100%."));
}

}  // namespace plan
