// The Apps tab: the apps of the range as a tree that opens to their hosts,
// each with a meter and a block/allow switch, and beside it the inspector of
// the selected app, or the pending questions and the range's summary.
#include <fmt/format.h>

#include <QString>
#include <algorithm>
#include <unordered_map>

#include "framework/bytes.h"
#include "kit/ui.h"
#include "pages/firewall/builders.h"
#include "pages/firewall/page.h"
#include "pages/firewall/side_view.h"
#include "pages/firewall/sight.h"
#include "pages/rooms/rooms.h"

namespace firewall {

namespace {

constexpr size_t ROWS = 40;
constexpr size_t HOSTS = 8;
// The tree's fixed measures, which place its rows before they are built: its
// padding, its header, an app row, a host row and the footer.
constexpr float PAD = 8, HEADER = 24, APP_ROW = 34, HOST_ROW = 28, FOOTER = 24;
// The content width from which the side column stands beside the tree: from
// the default window's, where the tree keeps room for a name, its pills, the
// meter and the switch.
constexpr float SIDE_BY_SIDE = 740;

std::string lower(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

uint64_t largest(const store::UsageList& list) {
  uint64_t max = 0;
  for (const auto& [name, pair] : list) max = std::max(max, pair.sum());
  return std::max<uint64_t>(max, 1);
}

// What one render of the tab reads.
struct Tree {
  Tree(const Page& p, const store::Log& log, const Firewall& fw)
      : range(rooms::range_days(p.mw.range, log)),
        in(apps_in(range.first, fw)),
        now(rules::build_now(p.app)),
        verdicts(fw, now) {}
  std::pair<std::vector<const store::Day*>, std::string> range;  // the days and their caption
  const std::vector<const store::Day*>& days = range.first;
  AppsIn in;
  Now now;
  Verdicts verdicts;
};

fw::MouseFn stop_and(std::function<void()> f) {
  return [f = std::move(f)](const fw::MouseEvent&, fw::Window& w, fw::App&) {
    w.stop_propagation();
    f();
  };
}

// The height of an app's host rows and footer.
float hosts_height(size_t hosts) {
  return HOST_ROW * static_cast<float>(std::min(hosts, HOSTS)) + (hosts > HOSTS || hosts == 0 ? FOOTER : 0);
}

// The hosts of an expanded app, at most 8, and the footer that leads to the rest.
void host_rows(const Page& p, const Tree& tree, const std::string& app, const store::UsageList& hosts, int64_t i,
               fw::Element& card) {
  std::set<std::string> guessed = store::guessed(tree.days, app);
  uint64_t hmax = largest(hosts);
  for (size_t j = 0; j < hosts.size() && j < HOSTS; ++j) {
    const auto& [host, pair] = hosts[j];
    auto row = fw::div().flex().items_center().gap(8).h(HOST_ROW).pl(36).pr(6).text_size(12).children(
        theme::icon("globe", p.t.faint, 13), fw::div().flex_1().min_w(0).truncate().child(host),
        meter(pair.down, pair.up, hmax, p.t), bytes_col(pair.down, pair.up, p.t.faint));
    if (host == "Local network" || guessed.count(host)) {
      row.child(no_switch());
    } else {
      row.child(
          switch_xv("fw-host-v", i * 1000 + static_cast<int64_t>(j), tree.verdicts.of(app, host), p.t, app, host));
    }
    card.child(std::move(row));
  }
  auto footer = fw::div().id("fw-more", i).pl(36).h(FOOTER).flex().items_center().text_size(11).text_color(p.t.faint);
  if (hosts.size() > HOSTS) {
    window::MainWindow* mw = &p.mw;
    card.child(std::move(footer)
                   .cursor_pointer()
                   .child(fmt::format("{} more…", hosts.size() - HOSTS))
                   .on_click(stop_and([mw, app] {
                     mw->go(window::Room::Apps);
                     mw->page_app = app;
                     mw->notify();
                   })));
  } else if (hosts.empty()) {
    card.child(std::move(footer).child("No destinations recorded yet"));
  }
}

fw::Element app_row(const Page& p, const Tree& tree, size_t i, const std::string& app, store::Pair pair, uint64_t max) {
  window::MainWindow* mw = &p.mw;
  auto index = static_cast<int64_t>(i);
  bool expanded = p.mw.tree_expanded.count(app) != 0;
  bool selected = p.mw.inspected == app;
  auto blocked = tree.in.blocked.find(app);
  auto row = fw::div().id("fw-app", index).flex().items_center().gap(8).h(APP_ROW).px(6).rounded(8).cursor_pointer();
  if (selected) {
    row.bg(p.t.ink.opacity(0.12f));
  } else {
    fw::Hsla hover = p.t.hover;
    row.hover([hover](fw::Style& s) { s.background = hover; });
  }
  row.on_click([mw, app](const fw::MouseEvent&, fw::Window& w, fw::App&) {
    if (mw->inspected == app) {
      mw->inspected.reset();
    } else {
      mw->inspected = app;
      reveal_inspector(w);
    }
    mw->notify();
  });
  row.children(fw::div()
                   .id("fw-chev", index)
                   .size(16)
                   .flex_none()
                   .flex()
                   .content_center()
                   .child(theme::icon(expanded ? "caret-down" : "caret-right", p.t.muted, 10))
                   .on_click(stop_and([mw, app] {
                     if (!mw->tree_expanded.erase(app)) mw->tree_expanded.insert(app);
                     mw->notify();
                   })),
               ui::app_icon(app, rooms::colour(i, p.t), 20, p.t),
               fw::div().flex_1().min_w(NAME_ROOM).truncate().text_size(12.5f).weight(500).child(app));
  // Pills shrink widest first, so the name keeps its room, and say the
  // longest of their forms that fits; only the shortest is ever cut.
  auto yielding = [&p](std::vector<std::string> forms, fw::Hsla colour) {
    return ui::pill_forms(std::move(forms), colour, p.t).shrink().shrink_fair().min_w(0).truncate();
  };
  if (p.app.global<filter::Filter>().question(app)) row.child(yielding({WAITING, "Waiting", "?"}, amber()));
  if (blocked != tree.in.blocked.end() && blocked->second > 0) {
    std::string n = std::to_string(blocked->second);
    row.child(yielding({n + " blocked", n}, red()));
  }
  return std::move(row).children(
      meter(pair.down, pair.up, max, p.t), bytes_col(pair.down, pair.up, p.t.muted),
      switch_xv("fw-app-v", index, tree.verdicts.of(app, std::nullopt), p.t, app, std::nullopt));
}

fw::Element legend() {
  return fw::div().flex().items_center().gap(4).children(theme::icon("x", red(), 9), "blocks", fw::div().w(6),
                                                         theme::icon("check", green(), 9), "allows");
}

using Entry = std::pair<std::string, store::Pair>;

// While the pointer is over the tree its rows keep the places they were
// shown in, so that a row does not move away from under it as bytes come in;
// apps new since then come last. Out of the tree, byte order holds.
void hold_order(fw::Window& window, std::vector<const Entry*>& kept) {
  auto& shown = window.state<std::vector<std::string>>("fw-tree-head");
  if (window.is_hovered("fw-tree")) {
    std::unordered_map<std::string_view, size_t> place;
    for (size_t i = 0; i < shown.size(); ++i) place.emplace(shown[i], i);
    auto at = [&](const Entry* e) {
      auto it = place.find(e->first);
      return it == place.end() ? SIZE_MAX : it->second;
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const Entry* a, const Entry* b) { return at(a) < at(b); });
  }
  shown.clear();
  for (const Entry* e : kept) shown.push_back(e->first);
}

fw::Element tree_card(const Page& p, const Tree& tree, bool wide) {
  std::string query = lower(field::text::trim(p.mw.apps_search->model.content()));
  std::vector<const Entry*> kept;
  uint64_t max = 1;
  for (const auto& entry : tree.in.apps) {
    if (!query.empty() && lower(entry.first).find(query) == std::string::npos) continue;
    kept.push_back(&entry);
    max = std::max(max, entry.second.sum());
  }
  hold_order(p.window, kept);
  size_t n = kept.size(), limit = p.mw.show_all ? SIZE_MAX : ROWS;
  auto card = panel("fw-tree", p.t).p(PAD).min_w(0).w_full();
  if (wide) card.flex_1();  // beside the side column: takes the width it leaves
  std::string count = fmt::format("{} app{} {}", n, n == 1 ? "" : "s", tree.range.second);
  card.child(fw::div().id("fw-tree-head").h(HEADER).flex().items_center().pr(6).pb(6).pl(6).text_size(11).text_color(
      p.t.muted).children(fw::div().flex_1().min_w(0).child(std::move(count)), legend()));
  // A long tree builds only the rows in sight.
  Sight sight(p.window, "fw-tree", PAD + HEADER, 0);
  const Firewall& fw = p.app.global<Firewall>();
  for (size_t i = 0; i < n && i < limit; ++i) {
    const auto& [app, pair] = *kept[i];
    std::optional<store::UsageList> hosts;
    if (p.mw.tree_expanded.count(app)) hosts = hosts_of(tree.days, app, fw);
    if (!sight.next(APP_ROW + (hosts ? hosts_height(hosts->size()) : 0))) continue;
    sight.stand_in(card);
    card.child(app_row(p, tree, i, app, pair, max));
    if (hosts) host_rows(p, tree, app, *hosts, static_cast<int64_t>(i), card);
  }
  sight.stand_in(card);
  card.child(sight.check());
  window::MainWindow* mw = &p.mw;
  if (n > limit)
    card.child(fw::div().pt(6).flex().child(btn("fw-all", fmt::format("Show all {} apps", n), p.t)
                                                .on_click([mw](const fw::MouseEvent&, fw::Window&, fw::App&) {
                                                  mw->show_all = true;
                                                  mw->notify();
                                                })));
  if (n == 0) card.child(ui::empty(query.empty() ? "No app has used the network yet" : "No app matches", p.t));
  return card;
}

fw::Element waiting_card(const Page& p) {
  return panel("fw-waiting", p.t)
      .border_color(amber().opacity(0.6f))
      .p(12)
      .child(title("Waiting for you"))
      .children(ask_rows(p.app.global<filter::Filter>().asks, p.app.global<Current>().key.has_value(), p.t));
}

fw::Element top_row(fw::Element icon, const std::string& name, store::Pair pair, const theme::Theme& t) {
  return fw::div().flex().items_center().gap(8).px(4).children(
      std::move(icon), fw::div().flex_col().min_w(0).children(
                           fw::div().text_size(12).truncate().child(name),
                           fw::div().text_size(10.5f).text_color(t.muted).truncate().child(
                               fmt::format("{} down, {} up", fw::fmt_bytes(pair.down, 1), fw::fmt_bytes(pair.up, 1)))));
}

fw::Element figure(const char* icon, uint64_t bytes, fw::Hsla colour) {
  return fw::div()
      .flex_1()
      .flex()
      .items_center()
      .justify_between()
      .py(5)
      .px(10)
      .rounded(7)
      .bg(colour.opacity(0.14f))
      .children(theme::icon(icon, colour, 11), fw::div().text_size(13).weight(500).child(fw::fmt_bytes(bytes, 1)));
}

fw::Element line(const char* icon, std::string text, const theme::Theme& t) {
  return fw::div().flex().items_center().gap(8).px(4).text_size(12).children(theme::icon(icon, t.muted, 13),
                                                                             std::move(text));
}

// Byte pairs summed by host text, with open addressing: a busy range holds
// tens of thousands of (app, host) entries over a few thousand hosts, and
// this runs on every frame of the tab.
class HostSums {
 public:
  void add(std::string_view host, store::Pair pair) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot& s = find(slots_, host, std::hash<std::string_view>{}(host));
    if (!s.used) {
      s.used = true;
      s.host = host;
      ++size_;
    }
    s.sum += pair;
  }
  size_t size() const { return size_; }
  // The `n` hosts of most bytes, ties by text.
  std::vector<std::pair<std::string_view, store::Pair>> top(size_t n) const {
    std::vector<std::pair<std::string_view, store::Pair>> all;
    for (const Slot& s : slots_)
      if (s.used) all.emplace_back(s.host, s.sum);
    n = std::min(n, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<ptrdiff_t>(n), all.end(),
                      [](const auto& a, const auto& b) {
                        return a.second.sum() != b.second.sum() ? a.second.sum() > b.second.sum() : a.first < b.first;
                      });
    all.resize(n);
    return all;
  }

 private:
  struct Slot {
    std::string_view host;
    size_t hash = 0;
    store::Pair sum;
    bool used = false;
  };
  static Slot& find(std::vector<Slot>& table, std::string_view host, size_t hash) {
    size_t mask = table.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = table[i];
      if (!s.used) {
        s.hash = hash;
        return s;
      }
      if (s.hash == hash && s.host == host) return s;
    }
  }
  void grow() {
    std::vector<Slot> bigger(std::max<size_t>(1024, 2 * slots_.size()));
    for (const Slot& s : slots_)
      if (s.used) find(bigger, s.host, s.hash) = s;
    slots_ = std::move(bigger);
  }
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

fw::Element summary(const Page& p, const Tree& tree) {
  store::Pair totals;
  for (const auto& [app, pair] : tree.in.apps) totals += pair;
  uint64_t blocked = 0;
  for (const auto& [app, n] : tree.in.blocked) blocked += n;
  HostSums domains;
  for (const store::Day* d : tree.days)
    for (const auto& [app, hosts] : d->hosts)
      for (const auto& [host, pair] : hosts) domains.add(host, pair);
  const Firewall& fw = p.app.global<Firewall>();
  size_t waiting = p.app.global<filter::Filter>().asks.size();
  auto card =
      panel("fw-summary", p.t)
          .p(12)
          .gap(10)
          .children(
              fw::div().children(title("Summary"),
                                 note(fmt::format("{} apps, {} domains", tree.in.apps.size(), domains.size()), p.t)),
              fw::div().flex().gap(6).children(figure("arrow-up", totals.up, p.t.green),
                                               figure("arrow-down", totals.down, p.t.accent)),
              ui::section("Connections", p.t),
              fw::div().flex_col().children(line("x", fmt::format("{} blocked", blocked), p.t),
                                            line("firewall", fmt::format("{} waiting for an answer", waiting), p.t),
                                            line("check", rooms::count(fw.rules.size(), "rule"), p.t)));
  if (!tree.in.apps.empty()) {
    card.child(ui::section("Top apps", p.t));
    for (size_t i = 0; i < tree.in.apps.size() && i < 3; ++i) {
      const auto& [app, pair] = tree.in.apps[i];
      card.child(top_row(ui::app_icon(app, rooms::colour(i, p.t), 22, p.t), app, pair, p.t));
    }
  }
  if (domains.size() == 0) return card;
  card.child(ui::section("Top domains", p.t));
  for (const auto& [host, pair] : domains.top(3))
    card.child(top_row(theme::icon("globe", p.t.faint, 18), std::string(host), pair, p.t));
  return card;
}

fw::Element side(const Page& p, const Tree& tree, bool wide) {
  auto column = fw::div().id("fw-side").flex_col().gap(12).flex_none();
  float margin = wide ? follow_margin(p.window) : 0;
  if (wide) {
    column.w(300).mt(margin);
  } else {
    column.w_full();
  }
  column.child(side_keeper(margin, wide));
  // Questions stay in sight while an app is inspected: each holds a connection.
  if (!p.app.global<filter::Filter>().asks.empty()) column.child(waiting_card(p));
  if (p.mw.inspected) return std::move(column).child(inspector(p, *p.mw.inspected, true));
  return std::move(column).child(summary(p, tree));
}

}  // namespace

fw::Element apps_tab(const Page& p) {
  Tree tree(p, p.app.global<store::Log>(), p.app.global<Firewall>());
  bool wide = p.window.viewport().width - 188 - 56 >= SIDE_BY_SIDE;
  auto layout = fw::div().id("fw-apps").gap(12);
  if (wide) {
    layout.flex().items_start();
  } else {
    layout.flex_col();
  }
  return std::move(layout).children(tree_card(p, tree, wide), side(p, tree, wide));
}

}  // namespace firewall
