#include "pages/firewall/side_view.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "pages/firewall/sight.h"

namespace firewall {

namespace {

// The page's scroll view, which the main window gives every room.
constexpr const char* PAGE = "main";
// Between the top or bottom of the page's view and the side column.
constexpr float GAP = 12;

// The laid-out nodes the side column is placed by; none before the first layout.
struct Laid {
  const fw::Node* page;
  const fw::Node* apps;
  const fw::Node* tree;
  const fw::Node* side;
};
std::optional<Laid> laid(fw::Window& w) {
  Laid l{w.find(PAGE), w.find("fw-apps"), w.find("fw-tree"), w.find("fw-side")};
  if (!l.page || !l.apps || !l.tree || !l.side) return std::nullopt;
  return l;
}

// The margin for the tab laid out with its top at `apps_top`.
float margin_at(const Laid& l, float apps_top) {
  float room = l.tree->bounds.size.height - l.side->bounds.size.height;
  return std::clamp(l.page->bounds.top() + GAP - apps_top, 0.f, std::max(0.f, room));
}

// How far to scroll the page so that `b` lies inside its view, the top first
// when it is taller than the view.
float into_view(fw::Bounds b, fw::Bounds view) {
  if (b.top() < view.top() + GAP) return b.top() - view.top() - GAP;
  if (b.bottom() > view.bottom() - GAP) return std::min(b.bottom() - view.bottom() + GAP, b.top() - view.top() - GAP);
  return 0;
}

}  // namespace

void reveal_inspector(fw::Window& window) { window.state<bool>("fw-apps") = true; }

float follow_margin(fw::Window& window) {
  float scroll = window.scroll_offset(PAGE);
  float last = std::exchange(window.state<float>("fw-side"), scroll);
  auto l = laid(window);
  return l ? margin_at(*l, l->apps->bounds.top() - (scroll - last)) : 0;
}

fw::Element side_keeper(float margin, bool wide) {
  return on_laid_out([margin, wide](fw::Bounds, fw::Window& w) {
    auto l = laid(w);
    if (!l) return;
    if (wide && std::abs(margin_at(*l, l->apps->bounds.top()) - margin) > 0.5f) w.refresh();
    const fw::Node* inspector = w.find("inspector");
    if (!std::exchange(w.state<bool>("fw-apps"), false) || wide || !inspector) return;
    if (float by = into_view(inspector->bounds, l->page->bounds); by != 0) {
      w.scroll_offset(PAGE) += by;
      w.refresh();
    }
  });
}

}  // namespace firewall
