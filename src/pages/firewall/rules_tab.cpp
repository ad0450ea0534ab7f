// The Rules tab: the stored rules grouped by app under a chip bar that keeps
// all, the blocking, the allowing or the temporary ones. A user who only
// reads sees the rules in force, and nothing that would change them.
#include <fmt/format.h>

#include <array>

#include "kit/ui.h"
#include "networks/networks.h"
#include "pages/firewall/builders.h"
#include "pages/firewall/page.h"
#include "pages/firewall/side_view.h"
#include "pages/firewall/sight.h"
#include "pages/rooms/rooms.h"

namespace firewall {

namespace {

constexpr std::array<const char*, 4> CHIPS = {"All", "Blocking", "Allowing", "Temporary"};

// The card's fixed measures, which place the groups before they are built:
// its padding, its gap, the chip bar, a group's header and the padding of its
// rows, and a rule row.
constexpr float PAD = 12, GAP = 8, BAR = 30, HEAD = 30, ROWS_PAD = 4, ROW = 30;
float group_height(size_t rules) { return HEAD + ROWS_PAD + ROW * static_cast<float>(rules); }

bool passes(const Rule& r, size_t chip) {
  switch (chip) {
    case 1:
      return !r.allow;
    case 2:
      return r.allow;
    case 3:
      return r.until.has_value();
    default:
      return true;
  }
}

fw::Element chip_bar(const Page& p) {
  auto bar = fw::div().flex().p(3).gap(2).rounded(10).bg(p.t.track);
  window::MainWindow* mw = &p.mw;
  for (size_t i = 0; i < CHIPS.size(); ++i)
    bar.child(ui::seg_btn({"rule-filter", static_cast<int64_t>(i)}, i == p.mw.rules_chip, CHIPS[i], p.t)
                  .cursor_pointer()
                  .on_click([mw, i](const fw::MouseEvent&, fw::Window&, fw::App&) {
                    mw->rules_chip = i;
                    mw->notify();
                  }));
  return fw::div().h(BAR).flex().items_center().children(
      fw::div().flex_1().flex().child(std::move(bar)),
      note(read_only(p) ? READ_ONLY_RULES : "Click an app to change its rules", p.t));
}

fw::Element group_head(const Page& p, const std::string& app, size_t i, size_t rules) {
  auto head = fw::div()
                  .id("rule-app", static_cast<int64_t>(i))
                  .flex()
                  .items_center()
                  .gap(8)
                  .h(HEAD)
                  .px(6)
                  .rounded(7)
                  .children(ui::app_icon(app, rooms::colour(i, p.t), 18, p.t),
                            fw::div().flex_1().min_w(0).truncate().text_size(12.5f).weight(500).child(app),
                            note(fmt::format("{} rule{}", rules, rules == 1 ? "" : "s"), p.t));
  if (read_only(p)) return head;
  window::MainWindow* mw = &p.mw;
  fw::Hsla hover = p.t.hover;
  return std::move(head)
      .cursor_pointer()
      .hover([hover](fw::Style& s) { s.background = hover; })
      .on_click([mw, app](const fw::MouseEvent&, fw::Window& w, fw::App&) {
        mw->tab = Tab::Apps;
        mw->inspected = app;
        reveal_inspector(w);
        mw->notify();
      });
}

fw::Element empty_state(const Page& p) {
  bool reads = read_only(p);
  return fw::div().flex_col().items_center().gap(8).py(36).children(
      theme::icon("firewall", p.t.faint, 36), title(reads ? "No rules in force here" : "No rules here"),
      note(reads ? "The administrators' rules show here once they make some."
                 : "Block an app or a domain with its switch in Apps, or answer a notification.",
           p.t));
}

}  // namespace

fw::Element rules_view(const Page& p) {
  const auto& stored = p.app.global<Firewall>().rules;
  const Networks& networks = p.app.global<Networks>();
  size_t chip = p.mw.rules_chip;
  // App → its passing rules, in stored order; apps in byte order.
  std::map<std::string_view, std::vector<const Rule*>> groups;
  for (const Rule& r : stored)
    if (passes(r, chip)) groups[r.app].push_back(&r);
  auto card = panel("fw-rules", p.t).p(PAD).gap(GAP).child(chip_bar(p));
  // A long list builds only the groups in sight.
  Sight sight(p.window, "fw-rules", PAD + BAR + GAP, GAP);
  size_t i = 0;
  int64_t k = 1;
  for (const auto& [app, list] : groups) {
    if (!sight.next(group_height(list.size()))) {
      ++i;
      k += static_cast<int64_t>(list.size());
      continue;
    }
    sight.stand_in(card);
    auto rows = fw::div().flex_col().py(ROWS_PAD / 2).px(6);
    for (const Rule* r : list) rows.child(rule_row("rule-x", k++, *r, networks, p.t, !read_only(p)).h(ROW).pl(30));
    card.child(fw::div().flex_col().children(group_head(p, std::string(app), i++, list.size()), std::move(rows)));
  }
  sight.stand_in(card);
  card.child(sight.check());
  if (groups.empty()) card.child(empty_state(p));
  return card;
}

}  // namespace firewall
