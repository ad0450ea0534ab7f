// The filter bar of the usage rooms: the network chips with their pager, the
// direction control, and the filtered log they select.
#include "kit/ui.h"
#include "networks/networks.h"
#include "pages/window/window.h"
#include "usage/store.h"

namespace window {

Logged MainWindow::log() const {
  const store::Log& global = app_.global<store::Log>();
  // With no filter the global log is wrapped directly, with no copy and no cache.
  if (!net && dir == Dir::Both) return Logged(global);
  // One cache entry, reused only when both the network and the direction match the last filtered
  // build.
  if (log_cache_ && log_cache_->net == net && log_cache_->dir == dir) return Logged(log_cache_->log);
  auto filtered = std::make_shared<store::Log>();
  if (net) filtered->days = global.only(*net);
  // The direction is applied to the network-filtered days when a network is set, otherwise to the
  // global log; true selects Download.
  if (dir != Dir::Both) filtered->days = (net ? *filtered : global).one_way(dir == Dir::Download);
  log_cache_ = Cached{net, dir, filtered};
  return Logged(std::move(filtered));
}

ChipRow chip_row(const Networks& networks, const Current& current, const store::Log& log,
                 const std::optional<std::string>& net, size_t net_page, bool narrow) {
  size_t slot_count = narrow ? 2 : 3;
  std::optional<std::string> pinned;
  // The current network is pinned only when it is known; an unknown current key is not pinned.
  if (current.key && networks.map.count(*current.key)) pinned = current.key;
  auto month = store::day_set(log.days_in(store::month(0)));
  std::vector<std::string> ordered = networks.ordered(pinned, store::Log::networks(month));

  std::vector<std::string> others;
  for (auto& key : ordered)
    if (key != pinned) others.push_back(key);
  // A pinned chip takes a slot once there are more networks than slots: wide (3 slots), pinned and
  // 5 ordered leaves 4 others at 2 per page, so (4 + 1) / 2 = 2 pages.
  size_t per_page = pinned && ordered.size() > slot_count ? slot_count - 1 : slot_count;
  ChipRow row;
  row.pages = std::max<size_t>(1, (others.size() + per_page - 1) / per_page);
  // The stored page is clamped only here, not in net_page itself: net_page 5 with 2 pages shows
  // page 1.
  row.page = std::min(net_page, row.pages - 1);
  size_t from = std::min(others.size(), row.page * per_page);
  std::vector<std::string> page(others.begin() + static_cast<std::ptrdiff_t>(from),
                                others.begin() + static_cast<std::ptrdiff_t>(std::min(others.size(), from + per_page)));

  auto chip = [&](const std::string& key) {
    auto it = networks.map.find(key);
    // A chip falls back to its key when the network has no entry.
    return Chip{key, it != networks.map.end() ? it->second.name : key, net == key, current.key == key};
  };
  row.chips.push_back(Chip{std::nullopt, narrow ? "All" : "All networks", !net, false});
  if (pinned) row.chips.push_back(chip(*pinned));
  bool listed = net && std::find(ordered.begin(), ordered.end(), *net) != ordered.end();
  // A selected network that is off the current page gets an extra chip so the selection stays
  // visible; listed rules out a selection that is no longer ordered.
  if (listed && net != pinned && std::find(page.begin(), page.end(), *net) == page.end())
    row.chips.push_back(chip(*net));
  for (auto& key : page) row.chips.push_back(chip(key));
  // With no networks, no chips at all, not even All; filters then leaves the group out.
  if (ordered.empty()) row.chips.clear();
  return row;
}

namespace {

// The look shared by the chip group and the direction group.
fw::Element group(const theme::Theme& t) { return fw::div().flex().items_center().p(3).gap(2).rounded(10).bg(t.track); }

// The width the chips and their pager need with each network's name cut no
// shorter than a readable length: "All" (or "All networks"), the network
// chips, and the pager when there is one.
float chips_width(const ChipRow& row, bool narrow) {
  constexpr float READABLE = 112, ALL = 36, ALL_WIDE = 94, PAGER = 88, PADDING = 6;
  // The count leaves out All and includes the pinned and extra chips: wide with All, 3 chips and 2
  // pages gives 6 + 94 + 336 + 88 = 524.
  float networks = static_cast<float>(row.chips.size() - 1) * READABLE;
  return PADDING + (narrow ? ALL : ALL_WIDE) + networks + (row.pages >= 2 ? PAGER : 0);
}

}  // namespace

std::optional<fw::Element> MainWindow::filters(const theme::Theme& t) {
  if (!is_usage(room)) return std::nullopt;
  bool narrow = window_.viewport().width < 980;
  ChipRow row = chip_row(app_.global<Networks>(), app_.global<Current>(), app_.global<store::Log>(), net, net_page,
                         narrow);

  // Where the chips would be cut short, the direction control moves below them.
  auto left = fw::div().flex_1().min_w(row.chips.empty() ? 0 : chips_width(row, narrow)).flex().items_center().gap(6);
  if (!row.chips.empty()) {
    auto chips = group(t).min_w(0);
    for (size_t i = 0; i < row.chips.size(); ++i) {
      Chip& c = row.chips[i];
      auto b = ui::seg_btn({"net", static_cast<int64_t>(i)}, c.selected, c.label, t).max_w(140).flex().items_center();
      if (c.current) b.child(fw::div().ml(5).size(6).flex_none().rounded_full().bg(t.green));
      chips.child(std::move(b).on_click([this, key = c.key](const fw::MouseEvent&, fw::Window&, fw::App&) {
        net = key;
        // The donut's hover is cleared because the data under it changes with the filter.
        donut_hover.reset();
        notify();
      }));
    }
    left.child(std::move(chips));
    if (row.pages >= 2)
      left.child(ui::pager("net-page", row.page, row.pages, [this](int step) -> fw::MouseFn {
        return [this, step](const fw::MouseEvent&, fw::Window&, fw::App&) {
          // Back stops at 0; forward is unbounded here, and chip_row clamps it on the next render.
          net_page = step < 0 ? (net_page > 0 ? net_page - 1 : 0) : net_page + 1;
          notify();
        };
      }, t));
  }

  struct DirButton {
    Dir dir;
    const char* label;
    const char* narrow_label;
    const char* icon;
    fw::Hsla colour;
  };
  const DirButton buttons[] = {{Dir::Both, "Both", "Both", nullptr, t.fg},
                               {Dir::Download, "Download", "Down", "arrow-down", t.accent},
                               {Dir::Upload, "Upload", "Up", "arrow-up", t.green}};
  auto dirs = group(t).flex_none();
  for (const auto& d : buttons) {
    auto b = ui::seg_btn(d.label, dir == d.dir, narrow ? d.narrow_label : d.label, t).flex().items_center().gap(5);
    // The icon goes before the label, ahead of the children the button already has.
    if (d.icon) b.node().children.insert(b.node().children.begin(), theme::icon(d.icon, d.colour, 10));
    dirs.child(std::move(b).on_click([this, value = d.dir](const fw::MouseEvent&, fw::Window&, fw::App&) {
      dir = value;
      donut_hover.reset();
      notify();
    }));
  }
  return fw::div().flex().flex_wrap().items_center().gap(8).children(std::move(left), std::move(dirs));
}

}  // namespace window
