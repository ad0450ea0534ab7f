#include "pages/firewall/steady.h"

#include <chrono>
#include <optional>

#include "framework/window.h"
#include "pages/firewall/sight.h"

namespace firewall {

namespace {

// The page whose element state holds the last press.
constexpr const char* PRESSES = "firewall";
// The page's head, above the banner, and the banner's room, whose state says
// whether its last render held it.
constexpr const char* HEAD = "fw-head";
constexpr const char* ROOM = "fw-banner-room";

struct Press {
  fw::Point at;
  std::chrono::nanoseconds when{};
};

// Where a button was laid out, showing what, and since when; `idle`: it
// landed under the pointer where it was pressed less than a moment before.
struct Landing {
  std::string what;
  fw::Bounds at;
  std::chrono::nanoseconds since{};
  bool idle = false;
};

// Whether `p` is on `b` or as near as a double click's second press may be.
bool near(fw::Bounds b, fw::Point p) {
  constexpr float SLOP = 4;
  return p.x >= b.left() - SLOP && p.x <= b.right() + SLOP && p.y >= b.top() - SLOP && p.y <= b.bottom() + SLOP;
}

bool within_moment(std::chrono::nanoseconds since, const fw::Window& w) {
  return w.now() - since < std::chrono::duration_cast<std::chrono::nanoseconds>(fw::seconds(MOMENT));
}

// Whether the pointer is on the page below its head, where a banner coming or
// going would move what lies under it. Leaving that part changes what the
// pointer is over (the head, or no longer the page), which paints the page.
bool below_head(const fw::Window& w) {
  const fw::Node* head = w.find(HEAD);
  return head && w.is_hovered(PRESSES) && w.mouse_position().y >= head->bounds.bottom();
}

fw::Element room() { return fw::div().id(ROOM).flex_col(); }

}  // namespace

fw::Element record_presses(fw::Element page) {
  return std::move(page).on_mouse_down(fw::MouseButton::Left, [](const fw::MouseEvent& e, fw::Window& w, fw::App&) {
    w.state<std::optional<Press>>(PRESSES) = Press{e.position, w.now()};
  });
}

fw::Element steady(fw::Element button, const fw::ElementId& id, std::string what, fw::MouseFn click) {
  return std::move(button)
      .child(on_laid_out([id, what](fw::Bounds, fw::Window& w) {
        const fw::Node* n = w.find(id);
        Landing& landing = w.state<Landing>(id);
        if (!n || (landing.what == what && landing.at == n->bounds)) return;
        const std::optional<Press>& press = w.state<std::optional<Press>>(PRESSES);
        bool pressed_here = press && near(n->bounds, press->at) && within_moment(press->when, w);
        landing = {what, n->bounds, w.now(), pressed_here && near(n->bounds, w.mouse_position())};
      }))
      .on_click([id, click = std::move(click)](const fw::MouseEvent& e, fw::Window& w, fw::App& a) {
        const Landing& landing = w.state<Landing>(id);
        if (landing.idle && within_moment(landing.since, w)) return w.stop_propagation();
        click(e, w, a);
      });
}

std::optional<fw::Element> steady_banner(fw::Window& w, std::optional<fw::Element> banner) {
  const fw::Node* last = w.find(ROOM);  // as last laid out
  bool& held = w.state<bool>(ROOM);
  held = below_head(w) && (last || banner);
  if (!held) return banner ? std::optional(room().child(std::move(*banner))) : std::nullopt;
  if (!last) return std::nullopt;
  return room().h(last->bounds.size.height).overflow_hidden().child(std::move(banner));
}

fw::Element banner_keeper() {
  return on_laid_out([](fw::Bounds, fw::Window& w) {
    if (w.state<bool>(ROOM) && !below_head(w)) w.refresh();
  });
}

}  // namespace firewall
