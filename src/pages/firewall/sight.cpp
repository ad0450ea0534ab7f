#include "pages/firewall/sight.h"

namespace firewall {

namespace {

// The page's scroll view, which the main window gives every room.
constexpr const char* PAGE = "main";
// Built beyond what can be seen, above and below. Every scroll renders the
// page again, so this only needs to cover rounding.
constexpr float MARGIN = 50;

// The stretch of the list, in its own coordinates, that the page can show
// now: from the list's last layout and how far the page scrolled since.
std::pair<float, float> in_sight(fw::Window& w, const fw::ElementId& id) {
  float& laid_at = w.state<float>(id);  // the page's scroll when the list was last laid out
  float scroll = w.scroll_offset(PAGE);
  float last = std::exchange(laid_at, scroll);
  const fw::Node* list = w.find(id);
  const fw::Node* page = w.find(PAGE);
  if (!list || !page) return {-MARGIN, w.viewport().height + MARGIN};
  float top = list->bounds.top() - (scroll - last);
  return {page->bounds.top() - top - MARGIN, page->bounds.bottom() - top + MARGIN};
}

}  // namespace

Sight::Sight(fw::Window& window, const fw::ElementId& id, float top, float gap)
    : seen_(in_sight(window, id)), gap_(gap), y_(top) {}

bool Sight::next(float height) {
  bool seen = y_ + height >= seen_.first && y_ <= seen_.second;
  y_ += height + gap_;
  if (!seen) hidden_ += height + gap_;
  return seen;
}

void Sight::stand_in(fw::Element& list) {
  if (hidden_ > 0) list.child(fw::div().h(hidden_ - gap_).flex_none());
  hidden_ = 0;
}

}  // namespace firewall
