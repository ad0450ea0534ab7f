#include "pages/firewall/steady.h"

#include <chrono>
#include <optional>

#include "framework/window.h"
#include "pages/firewall/sight.h"

namespace firewall {

namespace {

// The page whose element state holds the last press.
constexpr const char* PRESSES = "firewall";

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

}  // namespace firewall
