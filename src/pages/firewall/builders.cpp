/*
 * Shared pieces of the firewall pages. Verdicts indexes the firewall's rules by a hash of the app
 * name, so each row can ask what the rules say about an app or one of its hosts. switch_xv shows
 * that answer as a block/allow pair whose clicks go to rules::toggle. apps_in and hosts_of merge
 * recorded usage with apps and hosts known only from rules or blocked counts, so those still get
 * rows. The rest builds panels, buttons, meters, rule rows and the rows of pending questions,
 * using fixed status colours that do not follow the theme.
 */
#include "pages/firewall/builders.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "networks/networks.h"
#include "pages/firewall/steady.h"
#include "pages/rooms/rooms.h"
#include "usage/store.h"

namespace firewall {

namespace {
// A switch's segments and the padding and gap around them.
constexpr float SEGMENT_W = 22, SWITCH_PAD = 2, SWITCH_GAP = 1;
}  // namespace

// Each rule is keyed by the hash of its app name and held by pointer into `fw.rules`, so the
// firewall's rule list must stay unchanged while these verdicts are used. The stable sort keeps
// rules of equal hash in their list order.
Verdicts::Verdicts(const Firewall& fw, const Now& now) : now_(now) {
  for (const Rule& r : fw.rules) rules_.emplace_back(std::hash<std::string_view>{}(r.app), &r);
  std::stable_sort(rules_.begin(), rules_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// A binary search finds the first entry with the app's hash. The loop then compares the real
// names, since apps can share a hash, and compares the host exactly, so a null host matches only
// app-wide rules. A block rule in force wins at once, wherever it stands. An allow rule counts
// whether in force or not, and a block rule out of force is ignored: an allow plus an expired
// block gives Allowed.
Verdict Verdicts::of(std::string_view app, const std::optional<std::string>& host) const {
  size_t hash = std::hash<std::string_view>{}(app);
  auto from = std::lower_bound(rules_.begin(), rules_.end(), hash, [](const auto& e, size_t h) { return e.first < h; });
  bool allowed = false;
  for (auto it = from; it != rules_.end() && it->first == hash; ++it) {
    const Rule& r = *it->second;
    if (r.app != app || r.host != host) continue;
    if (!r.allow && r.in_force(now_)) return Verdict::Blocked;
    allowed = allowed || r.allow;
  }
  return allowed ? Verdict::Allowed : Verdict::None;
}

// Fixed status colours, the same in every theme.
fw::Hsla red() { return fw::Hsla::rgb(0xFF3300); }
fw::Hsla green() { return fw::Hsla::rgb(0x12B886); }
fw::Hsla amber() { return fw::Hsla::rgb(0xFFB020); }

fw::Element panel(fw::ElementId id, const Theme& t) {
  return fw::div().id(std::move(id)).bg(t.card).border(1).border_color(t.border).rounded(12).flex_col();
}

fw::Element btn(fw::ElementId id, std::string label, const Theme& t) {
  fw::Hsla hover = t.hover;
  return ui::btn_base(std::move(id), t)
      .bg(t.card)
      .hover([hover](fw::Style& s) { s.background = hover; })
      .h(26)
      .px(10)
      .cursor_pointer()
      .child(std::move(label));
}

fw::Element note(std::string text, const Theme& t) {
  return fw::div().text_size(11).text_color(t.faint).child(std::move(text));
}

fw::Element title(std::string text) {
  return fw::div().font(theme::PAPER_MONO).text_size(14).weight(500).child(std::move(text));
}

fw::Element solid(fw::ElementId id, std::string label, fw::Hsla colour) {
  // Darker fills than the status colours, for the white label to read;
  // darker still under the pointer.
  fw::Hsla fill = theme::under_white(colour), hover = fill;
  // Lightness is scaled to 85%, so a fill at 0.40 becomes 0.34 under the pointer.
  hover.l *= 0.85f;
  return fw::div()
      .id(std::move(id))
      .h(24)
      .px(12)
      .flex()
      .flex_none()
      .items_center()
      .rounded(6)
      .bg(fill)
      .cursor_pointer()
      .hover([hover](fw::Style& s) { s.background = hover; })
      .text_color(fw::white())
      .weight(500)
      .text_size(11.5f)
      .child(std::move(label));
}

fw::Element check_row(fw::ElementId id, std::string label, bool ticked, const Theme& t) {
  fw::Hsla hover = t.hover;
  return fw::div()
      .id(std::move(id))
      .flex()
      .items_center()
      .py(4)
      .px(6)
      .gap(8)
      .rounded(6)
      .cursor_pointer()
      .hover([hover](fw::Style& s) { s.background = hover; })
      .text_size(12)
      .children(ui::check(ticked, t), fw::div().min_w(0).truncate().child(std::move(label)));
}

fw::Element verdict_dot(bool allowed) {
  return fw::div()
      .size(16)
      .rounded_full()
      .flex_none()
      .flex()
      .content_center()
      .bg(allowed ? green() : red())
      .child(theme::icon(allowed ? "check" : "x", fw::white(), 9));
}

fw::Element meter(uint64_t down, uint64_t up, uint64_t max, const Theme& t) {
  // A max of 0 or 1 divides by 1, so an empty list draws no bars instead of dividing by zero. With
  // down 30, up 10 and max 60, the segments fill 0.5 and about 0.17 of the 56-pixel bar.
  float m = static_cast<float>(max <= 1 ? 1 : max);
  return fw::div().w(56).h(6).flex_none().child(
      theme::dither_bar({{static_cast<float>(down) / m, t.accent}, {static_cast<float>(up) / m, t.green}}, t.track));
}

fw::Element bytes_col(uint64_t down, uint64_t up, fw::Hsla colour) {
  return fw::div().w(64).flex_none().flex().justify_end().nowrap().text_size(11.5f).text_color(colour).child(
      fw::fmt_bytes(down + up, 1));
}

// As wide as a switch, 2 × 22 + 2 × 2 + 1 = 49, so rows without one keep their meters and byte
// columns aligned with the rows that have one.
fw::Element no_switch() { return fw::div().w(2 * SEGMENT_W + 2 * SWITCH_PAD + SWITCH_GAP).flex_none(); }

fw::Element switch_xv(const std::string& name, int64_t number, Verdict v, const Theme& t, const std::string& app,
                      const std::optional<std::string>& host) {
  // Side 0 is block and side 1 is allow. Their ids are `2 * number + side`, so switch 3 owns ids 6
  // and 7 and neighbouring switches never collide.
  auto segment = [&](int side) {
    bool block = side == 0;
    bool active = v == (block ? Verdict::Blocked : Verdict::Allowed);
    auto seg = fw::div().id(name, 2 * number + side).w(SEGMENT_W).h(18).flex().content_center().rounded(5).cursor_pointer();
    fw::Hsla icon = t.faint;
    if (active) {
      seg.bg(block ? red() : green());
      icon = fw::white();
    } else if (!block && v == Verdict::None) {
      seg.bg(t.card);  // no rule: allowed by default
      icon = t.muted;
    } else {
      fw::Hsla hover = t.hover;
      seg.hover([hover](fw::Style& s) { s.background = hover; });
    }
    return std::move(seg)
        .child(theme::icon(block ? "x" : "check", icon, 10))
        .on_click([block, app, host](const fw::MouseEvent&, fw::Window& w, fw::App& a) {
          w.stop_propagation();  // not a click on the row that holds the switch
          rules::toggle(a, block, app, host);
        });
  };
  return fw::div().flex().flex_none().p(SWITCH_PAD).gap(SWITCH_GAP).rounded(7).bg(t.track).children(segment(0),
                                                                                                   segment(1));
}

fw::Element rule_row(const std::string& name, int64_t number, const Rule& rule, const Networks& networks,
                     const Theme& t, bool removable) {
  std::string what = rule.host ? fmt::format("{} {}", rule.allow ? "Allow" : "Block", *rule.host)
                               : fmt::format("{} all connections", rule.allow ? "Allow" : "Block");
  auto row = fw::div().flex().items_center().gap(8).min_h(30).text_size(12).children(
      verdict_dot(rule.allow), fw::div().min_w(0).truncate().child(std::move(what)));
  // A rule limited to some condition shows that condition's label as a pill, and a rule with an
  // end time shows when it lapses.
  if (!std::holds_alternative<When::Always>(rule.when.v))
    row.child(ui::pill(rule.when.label(networks), t.muted, t).nowrap());
  if (rule.until) row.child(ui::pill(fmt::format("until {}", store::when(*rule.until)), amber(), t).nowrap());
  if (!removable) return row;
  return std::move(row).children(fw::div().flex_1(),
                                 theme::icon_button({name, number}, "x", t)
                                     .size(22)
                                     .tooltip(theme::tip("Remove rule"))
                                     .on_click([rule](const fw::MouseEvent&, fw::Window&, fw::App& a) {
                                       // The rule is captured by value, so the click can still
                                       // find it after the rows are rebuilt. std::erase drops
                                       // every rule that compares equal to it, and rules::push
                                       // follows the quiet edit.
                                       rules::edit_quietly(a, [&](Firewall& f) { std::erase(f.rules, rule); });
                                       rules::push(a);
                                     }));
}

AppsIn apps_in(store::DaySet days, const Firewall& fw) {
  AppsIn out{store::apps(days), {}};
  // Blocked counts are summed per app over the days, skipping null days.
  for (const store::Day* d : days)
    if (d)
      for (const auto& [app, n] : d->blocked) out.blocked[app] += n;
  // Room for every addition first: the names seen are views into the list.
  out.apps.reserve(out.apps.size() + fw.rules.size() + out.blocked.size());
  std::unordered_set<std::string_view> listed;
  for (const auto& [app, pair] : out.apps) listed.insert(app);
  // Apps known only from a rule or a blocked count are appended with zero bytes, each once: rule
  // order first, then the blocked counts' order. An app with usage keeps its usage entry.
  auto append = [&](const std::string& app) {
    if (listed.count(app)) return;
    out.apps.emplace_back(app, store::Pair{});
    listed.insert(out.apps.back().first);
  };
  for (const Rule& r : fw.rules) append(r.app);
  for (const auto& [app, n] : out.blocked) append(app);
  return out;
}

// Hosts with recorded usage come first. Each host named by one of the app's rules but never seen
// is added with zero bytes, so it still gets a row and a switch; two rules on one host add it only
// once.
store::UsageList hosts_of(store::DaySet days, const std::string& app, const Firewall& fw) {
  store::UsageList hosts = store::hosts(days, app);
  for (const Rule& r : fw.rules) {
    if (r.app != app || !r.host) continue;
    bool listed = std::any_of(hosts.begin(), hosts.end(), [&](const auto& h) { return h.first == *r.host; });
    if (!listed) hosts.emplace_back(*r.host, store::Pair{});
  }
  return hosts;
}

fw::Element answer(fw::Element button, const fw::ElementId& id, const filter::Event& q, const char* action) {
  // The key passed to steady joins app and host with a newline, while the click acts on the app
  // alone with the given action.
  return steady(std::move(button), id, q.app + "\n" + q.host,
                [app = q.app, action](const fw::MouseEvent&, fw::Window&, fw::App& a) { rules::act(a, action, app); });
}

std::vector<fw::Element> ask_rows(const std::vector<filter::Event>& asks, bool here, const Theme& t) {
  std::vector<fw::Element> rows;
  for (size_t i = 0; i < asks.size(); ++i) {
    const filter::Event& q = asks[i];
    auto index = static_cast<int64_t>(i);
    auto buttons = fw::div().flex().flex_none().ml(fw::auto_len()).gap(10);
    if (here)
      buttons.child(
          answer(btn({"ask-here", index}, "Block here", t).h(24).flex_none(), {"ask-here", index}, q, "block-here"));
    buttons.children(answer(solid({"ask-deny", index}, "Block", red()), {"ask-deny", index}, q, "block"),
                     answer(solid({"ask-allow", index}, "Allow", green()), {"ask-allow", index}, q, "allow"));
    // Three answers wrap onto a line of their own only where the name would
    // get too little room beside them; two always stand beside it.
    auto row = fw::div().flex().items_center().gap(10).py(6);
    if (here) row.flex_wrap();
    rows.push_back(std::move(row).children(
        ui::app_icon(q.app, rooms::colour(i, t), 28, t),
        fw::div().flex_1().min_w(here ? NAME_ROOM : 0).flex_col().children(
            fw::div().weight(500).truncate().child(q.app),
            fw::div()
                .flex()
                .gap(0.25f * fw::REM)
                .text_size(11)
                .children(fw::div().flex_none().text_color(t.muted).child("wants"),
                          fw::div().min_w(0).truncate().text_color(t.fg).child(q.host))),
        std::move(buttons)));
  }
  return rows;
}

}  // namespace firewall
