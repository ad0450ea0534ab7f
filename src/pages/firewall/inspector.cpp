// The app inspector: one app's traffic over the range, its standing, the
// conditions it is blocked under, a pause, and its other rules.
#include <fmt/format.h>

#include <time.h>

#include <algorithm>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "pages/firewall/builders.h"
#include "pages/firewall/page.h"
#include "pages/firewall/steady.h"
#include "pages/rooms/rooms.h"

namespace firewall {

namespace {

// Decimal gigabyte (10^9 bytes), used as the daily amount in the "After … a day" condition and in
// its label.
constexpr uint64_t GB = 1'000'000'000;

// A check row's label paired with the When that its block rule carries; a row counts as ticked
// only when a stored rule equals the whole Rule built from this When.
struct Condition {
  std::string label;
  When when;
};

// The block conditions offered: those that can hold with today's networks and plan.
std::vector<Condition> conditions(fw::App& app) {
  // "Always" comes first, so it keeps the id ("block-when", 0); the ids of later rows shift as the
  // network and plan conditions come and go.
  std::vector<Condition> out{{"Always", When{}}};
  // Offered only while a network is current; the label uses the network's known name, or the raw
  // key when Networks has no entry for it.
  if (const auto& key = app.global<Current>().key) {
    const auto& known = app.global<Networks>().map;
    auto it = known.find(*key);
    out.push_back({fmt::format("On {}", it != known.end() ? it->second.name : *key), When{When::Network{*key}}});
  }
  out.push_back({"On metered networks", When{When::Metered{}}});
  const Plan& plan = app.global<Plan>();
  // Equal free_from and free_to leave out the paid-hours condition.
  if (plan.free_from != plan.free_to) out.push_back({"Outside free hours", When{When::PaidHours{}}});
  out.push_back({fmt::format("After {} a day", fw::fmt_bytes(GB, 1)), When{When::OverToday{GB}}});
  // Offered only when the plan has a cap; the rule fires at 90 percent of it.
  if (plan.cap_gb != 0) out.push_back({"Once the plan is 90% used", When{When::PlanOver{90}}});
  return out;
}

// Local midnight at the start of the day after `unix`.
int64_t tomorrow(int64_t unix) {
  time_t t = unix;
  tm local{};
  localtime_r(&t, &local);
  // mktime normalises an overflowing day, so the 31st plus one becomes the 1st of the next month.
  local.tm_mday += 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  // -1 lets mktime work out daylight saving for the new date, so the result is midnight even
  // across a clock change.
  local.tm_isdst = -1;
  return mktime(&local);
}

// Erases every rule that matches `which` in one edit, then pushes the rules once.
void remove_rules(fw::App& app, const std::function<bool(const Rule&)>& which) {
  rules::edit_quietly(app, [&](Firewall& f) { std::erase_if(f.rules, which); });
  rules::push(app);
}

fw::Element header(const Page& p, const std::string& app, bool closable) {
  // `days` covers the window's range; days where the app has no entry add nothing to the sum.
  auto [days, caption] = rooms::range_days(p.mw.range, p.app.global<store::Log>());
  store::Pair sum;
  for (const store::Day* d : days)
    if (const store::Pair* own = d->apps.get(app)) sum += *own;
  auto row = fw::div().flex().items_center().gap(10).children(
      ui::app_icon(app, fw::Hsla::rgb(0x2F6BFF), 36, p.t),
      fw::div().flex_1().min_w(0).flex_col().children(
          title(app).truncate(),
          note(fmt::format("{} down, {} up {}", fw::fmt_bytes(sum.down, 1), fw::fmt_bytes(sum.up, 1), caption), p.t)));
  if (!closable) return row;
  window::MainWindow* mw = &p.mw;
  return std::move(row).child(
      theme::icon_button("insp-close", "x", p.t).on_click([mw](const fw::MouseEvent&, fw::Window&, fw::App&) {
        // Clearing `inspected` and notifying re-renders the window without the inspector.
        mw->inspected.reset();
        mw->notify();
      }));
}

// The box of the app's standing, tinted in its colour.
fw::Element chip(fw::Hsla colour) {
  return fw::div()
      .id("insp-status")
      .flex()
      .items_center()
      .gap(8)
      .py(7)
      .px(10)
      .rounded(8)
      .text_size(12)
      .bg(colour.opacity(0.14f));
}

// A held connection: the app waits for the answer, which these buttons give.
fw::Element waiting_chip(const Page& p, const filter::Event& q) {
  // Both answer ids use index 0 because the inspector shows at most one question.
  return chip(amber()).children(
      fw::div().flex_1().min_w(0).flex_col().children(fw::div().weight(500).child(WAITING),
                                                      note(fmt::format("wants {}", q.host), p.t).truncate()),
      answer(solid({"insp-deny", 0}, "Block", red()), {"insp-deny", 0}, q, "block"),
      answer(solid({"insp-allow", 0}, "Allow", green()), {"insp-allow", 0}, q, "allow"));
}

// When the app's blocking ends, where every app-wide block in force expires:
// the latest expiry of those blocks.
std::optional<int64_t> pause_end(const Firewall& fw, const std::string& app, const Now& now) {
  // Returns no end as soon as any in-force app-wide block has no expiry. Example: blocks until
  // 10:00 and 12:00 give 12:00, but adding a block without an expiry gives nullopt, and the chip
  // then reads "Blocked by a rule".
  std::optional<int64_t> end;
  for (const Rule& r : fw.rules) {
    if (r.app != app || r.host || r.allow || !r.in_force(now)) continue;
    if (!r.until) return std::nullopt;
    end = std::max(end.value_or(0), *r.until);
  }
  return end;
}

fw::Element status_chip(const Page& p, const std::string& app, const Now& now) {
  // A pending question takes precedence over every rule state.
  if (const filter::Event* q = p.app.global<filter::Filter>().question(app)) return waiting_chip(p, *q);
  const Firewall& fw = p.app.global<Firewall>();
  bool blocked = fw.holds_block(app, std::nullopt, now);
  std::optional<int64_t> paused = blocked ? pause_end(fw, app, now) : std::nullopt;
  std::string text = paused    ? fmt::format("Paused until {}", store::when(*paused))
                     : blocked ? "Blocked by a rule"
                     : fw.allowed(app, std::nullopt) ? "Allowed by a rule"
                                                     : "Allowed";
  fw::Hsla colour = paused ? amber() : blocked ? red() : green();
  // When the filter is not On, the text is muted and a suffix says the rules wait for blocking.
  bool on = p.app.global<filter::Filter>().state == filter::FilterState::On;
  return chip(colour).children(verdict_dot(!blocked),
                               fw::div()
                                   .text_color(on ? theme::legible(colour, theme::over(colour.opacity(0.14f), p.t.card))
                                                  : p.t.muted)
                                   .child(on ? text : fmt::format("{} · applies once blocking is on", text)));
}

fw::Element block_rows(const Page& p, const std::string& app) {
  const auto& stored = p.app.global<Firewall>().rules;
  auto column = fw::div().flex_col();
  int64_t i = 0;
  for (Condition& c : conditions(p.app)) {
    Rule rule = Rule::block(app, std::nullopt, std::move(c.when));
    // Matching is by full Rule equality, so a rule with the same condition but an expiry does not
    // tick the row.
    bool ticked = std::find(stored.begin(), stored.end(), rule) != stored.end();
    fw::ElementId id{"block-when", i++};
    std::string what = app + "\n" + c.label;
    column.child(steady(check_row(id, std::move(c.label), ticked, p.t), id, std::move(what),
                        [rule, ticked](const fw::MouseEvent&, fw::Window&, fw::App& a) {
                          if (ticked) return remove_rules(a, [&](const Rule& r) { return r == rule; });
                          rules::add(a, rule);
                        }));
  }
  return column;
}

fw::Element pause_row(const Page& p, const std::string& app, const Now& now) {
  std::optional<int64_t> end;
  // Unlike pause_end, this uses covers() and keeps only expiries still in the future, whatever the
  // rule's condition.
  for (const Rule& r : p.app.global<Firewall>().rules)
    if (r.covers(app, std::nullopt) && !r.allow && r.until && *r.until > now.unix)
      end = std::max(end.value_or(0), *r.until);
  if (end) {
    return fw::div().flex().items_center().gap(8).children(
        ui::pill(fmt::format("Paused until {}", store::when(*end)), amber(), p.t).nowrap(), fw::div().flex_1(),
        steady(btn("resume", "Resume", p.t), "resume", app, [app](const fw::MouseEvent&, fw::Window&, fw::App& a) {
          // Resume drops every covering rule that has an expiry, even an expired one, and keeps
          // rules without an expiry.
          remove_rules(a, [&](const Rule& r) { return r.covers(app, std::nullopt) && r.until; });
        }));
  }
  // `p` and `app` are captured by reference only while the buttons are built; each click handler
  // copies `app` and `until`.
  auto pause = [&p, &app](const char* id, const char* label, int64_t until) {
    return steady(btn(id, label, p.t).flex_1(), id, app, [app, until](const fw::MouseEvent&, fw::Window&, fw::App& a) {
      Rule rule = Rule::block(app, std::nullopt, When{});
      rule.until = until;
      rules::add(a, std::move(rule));
    });
  };
  // One hour is now plus 3600 s; with now at 1000, the rule expires at 4600.
  return fw::div().flex().gap(6).children(pause("pause-hour", "1 hour", now.unix + 3600),
                                          pause("pause-day", "Until tomorrow", tomorrow(now.unix)));
}

}  // namespace

fw::Element inspector(const Page& p, const std::string& app, bool closable) {
  // One Now for the whole card, so the status chip and the pause row judge expiries at the same
  // moment.
  Now now = rules::build_now(p.app);
  auto card = panel("inspector", p.t)
                  .gap(10)
                  .p(12)
                  .children(header(p, app, closable), status_chip(p, app, now), ui::section("Block", p.t),
                            block_rows(p, app), ui::section("Pause", p.t), pause_row(p, app, now));
  const Networks& networks = p.app.global<Networks>();
  int64_t shown = 0;
  for (const Rule& r : p.app.global<Firewall>().rules) {
    // Lists host rules and app-wide allow rules; app-wide block rules are left out of this
    // section.
    if (r.app != app || (!r.host && !r.allow)) continue;
    // The heading is added before the first listed rule only, so the section is absent when no
    // rule qualifies.
    if (shown == 0) card.child(ui::section("Other rules", p.t));
    // Ids count only the rules shown: ("insp-rule-x", 0), 1, and so on.
    card.child(rule_row("insp-rule-x", shown++, r, networks, p.t));
  }
  if (!closable) return card;
  window::MainWindow* mw = &p.mw;
  return std::move(card).child(
      fw::div().flex().child(btn("insp-page", "Where it goes", p.t)
                                 .child(theme::icon("caret-right", p.t.muted, 10))
                                 .on_click([mw, app](const fw::MouseEvent&, fw::Window&, fw::App&) {
                                   // Switches to the Apps room and points it at this app; notify
                                   // then redraws the window.
                                   mw->go(window::Room::Apps);
                                   mw->page_app = app;
                                   mw->notify();
                                 })));
}

}  // namespace firewall
