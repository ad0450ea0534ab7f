#include "pages/firewall/side_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pages/firewall/sight.h"

namespace firewall {

namespace {

// The page's scroll view, which the main window gives every room.
constexpr const char* PAGE = "main";
// Between the top or bottom of the page's view and the side column.
constexpr float GAP = 12;

// The margin for the tab laid out with its top at `apps_top`.
float margin_at(const fw::Node& page, float apps_top, const fw::Node& tree, const fw::Node& side) {
  float room = tree.bounds.size.height - side.bounds.size.height;
  return std::clamp(page.bounds.top() + GAP - apps_top, 0.f, std::max(0.f, room));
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
  const fw::Node* page = window.find(PAGE);
  const fw::Node* apps = window.find("fw-apps");
  const fw::Node* tree = window.find("fw-tree");
  const fw::Node* side = window.find("fw-side");
  if (!page || !apps || !tree || !side) return 0;
  return margin_at(*page, apps->bounds.top() - (scroll - last), *tree, *side);
}

fw::Element side_keeper(float margin, bool wide) {
  return on_laid_out([margin, wide](fw::Bounds, fw::Window& w) {
    const fw::Node* page = w.find(PAGE);
    const fw::Node* apps = w.find("fw-apps");
    const fw::Node* tree = w.find("fw-tree");
    const fw::Node* side = w.find("fw-side");
    if (!page || !apps || !tree || !side) return;
    if (wide && std::abs(margin_at(*page, apps->bounds.top(), *tree, *side) - margin) > 0.5f) w.refresh();
    const fw::Node* inspector = w.find("inspector");
    if (!std::exchange(w.state<bool>("fw-apps"), false) || wide || !inspector) return;
    if (float by = into_view(inspector->bounds, page->bounds); by != 0) {
      w.scroll_offset(PAGE) += by;
      w.refresh();
    }
  });
}

}  // namespace firewall
