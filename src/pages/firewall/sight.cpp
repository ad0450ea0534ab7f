#include "pages/firewall/sight.h"

#include <cmath>

namespace firewall {

namespace {

// The page's scroll view, which the main window gives every room.
constexpr const char* PAGE = "main";
// Built beyond what can be seen, above and below. Every scroll renders the
// page again, so this only needs to cover rounding.
constexpr float MARGIN = 50;

}  // namespace

Sight::Sight(fw::Window& window, const fw::ElementId& id, float top, float gap) : gap_(gap), y_(top) {
  // From the list's last layout and how far the page scrolled since.
  float& laid_at = window.state<float>(id);  // the page's scroll when the list was last laid out
  float scroll = window.scroll_offset(PAGE);
  float last = std::exchange(laid_at, scroll);
  const fw::Node* list = window.find(id);
  const fw::Node* page = window.find(PAGE);
  float page_top = page ? page->bounds.top() : 0;
  float page_bottom = page ? page->bounds.bottom() : window.viewport().height;
  assumed_top_ = list ? list->bounds.top() - (scroll - last) : page_top;
  seen_ = {page_top - assumed_top_ - MARGIN, page_bottom - assumed_top_ + MARGIN};
}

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

fw::Element Sight::check() const {
  float assumed = assumed_top_;
  return on_laid_out([assumed](fw::Bounds b, fw::Window& w) {
    if (std::abs(b.top() - assumed) > MARGIN / 2) w.refresh();
  });
}

fw::Element on_laid_out(std::function<void(fw::Bounds, fw::Window&)> f) {
  return fw::canvas(
             [f = std::move(f)](fw::Bounds b, fw::Window& w, fw::App&) {
               f(b, w);
               return std::any{};
             },
             [](fw::Bounds, std::any&, fw::Window&, fw::App&) {})
      .absolute()
      .top(0)
      .left(0)
      .size(0);
}

}  // namespace firewall
