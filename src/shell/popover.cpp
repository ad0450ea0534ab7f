#include "shell/popover.h"

#include <algorithm>
#include <cmath>

#include "firewall/filter.h"
#include "firewall/rules.h"
#include "framework/host.h"
#include "kit/theme.h"
#include "networks/networks.h"

namespace popover {

namespace {

// How long after the popover closed itself a click on the icon is taken as
// the click that closed it.
constexpr std::chrono::milliseconds SAME_CLICK{400};

// When the popover last closed because it lost activation (monotonic).
struct LastClose {
  std::optional<std::chrono::nanoseconds> at;
};

fw::Window* open_popover(fw::App& app) {
  for (fw::Window* w : fw::windows(app))
    if (w->view_as<Popover>()) return w;
  return nullptr;
}

std::optional<fw::Point> origin_of(const std::optional<tray::Anchor>& anchor, float h) {
  if (!anchor) return std::nullopt;
  Placement at = place(*anchor, h);
  return fw::Point{at.x, at.y};
}

std::shared_ptr<fw::View> make_view(fw::Window& w, fw::App& a, bool can_block, std::optional<tray::Anchor> anchor) {
  return std::make_shared<Popover>(w, a, can_block, anchor);
}

// The height the popover's rows take, laid out in a window of its width that
// is never shown: it opens at its final size and place.
float fitting_height(fw::App& app, bool can_block) {
  fw::Window probe(app, {WIDTH, 0}, [can_block](fw::Window& w, fw::App& a) {
    return make_view(w, a, can_block, std::nullopt);
  });
  return height_for(probe);
}

// What comes or goes while the window is open (a question, the network in
// use, the service's state) changes its height: every row stays in sight,
// and the window keeps hanging from the icon. Measured once the event at
// hand is done: measuring renders anew, and that event may be walking the
// tree it would replace.
void refit(fw::Window& window, fw::App& app, const std::optional<tray::Anchor>& anchor) {
  window.refresh();
  app.fg().post([&window, &app, anchor] {
    if (!fw::is_open(app, &window) || window.closed()) return;
    float h = height_for(window);
    if (h != window.viewport().height) window.set_frame({WIDTH, h}, origin_of(anchor, h));
  });
}

}  // namespace

float height_for(fw::Window& window) { return std::ceil(window.content_height()); }

float left(float anchor_x, std::optional<float> display_width) {
  float x = anchor_x - WIDTH / 2;
  if (display_width) x = std::min(x, *display_width - WIDTH - 8);
  return std::max(x, 8.0f);
}

float top(float anchor_y, float icon_top, float window_height, float display_bottom) {
  float below = anchor_y + 6;
  if (below + window_height <= display_bottom) return below;
  return std::max(0.0f, icon_top - 6 - window_height);
}

Placement place(const tray::Anchor& anchor, float h) {
  const QRect& d = anchor.display;
  float x = left(static_cast<float>(anchor.point.x() - d.x()), static_cast<float>(d.width()));
  float y = top(static_cast<float>(anchor.point.y() - d.y()), static_cast<float>(anchor.icon_top - d.y()), h,
                static_cast<float>(d.height()));
  return {static_cast<float>(d.x()) + x, static_cast<float>(d.y()) + y};
}

bool toggle(fw::App& app, const std::function<std::optional<tray::Anchor>()>& anchor_of) {
  if (fw::Window* open = open_popover(app)) {
    open->close();
    return true;
  }
  auto now = app.fg().clock().monotonic();
  if (auto at = app.global<LastClose>().at; at && now - *at < SAME_CLICK) return true;
  auto anchor = anchor_of();
  // Where the compositor alone places windows, it places this one too.
  if (!anchor && !fw::compositor_places_windows()) return false;
  bool can_block = filter::available();
  float h = fitting_height(app, can_block);
  fw::WindowOptions o;
  o.title = "Purlow";
  o.size = {WIDTH, h};
  o.origin = origin_of(anchor, h);
  o.popup = true;
  o.movable = false;
  o.resizable = false;
  fw::open_window(app, o, [can_block, anchor](fw::Window& w, fw::App& a) { return make_view(w, a, can_block, anchor); });
  return true;
}

void close(fw::App& app) {
  if (fw::Window* open = open_popover(app)) open->close();
}

Popover::Popover(fw::Window& window, fw::App& app, bool can_block, std::optional<tray::Anchor> anchor)
    : can_block_(can_block) {
  subscriptions_.push_back(window.observe_activation([](fw::Window& w, fw::App& a) {
    // A popover already on its way out (Escape, a second click) loses the
    // activation as it goes: no click elsewhere took it.
    if (w.is_active() || w.closed() || !fw::is_open(a, &w)) return;
    a.global<LastClose>().at = a.fg().clock().monotonic();
    w.close();
  }));
  auto redraw = [&window, anchor](fw::App& a) { refit(window, a, anchor); };
  subscriptions_.push_back(theme::on_speed_shown(app, redraw));
  subscriptions_.push_back(app.observe_global<filter::Filter>(redraw));
  subscriptions_.push_back(app.observe_global<Firewall>(redraw));
  // The network in use decides whether a question offers "Block here".
  subscriptions_.push_back(app.observe_global<Current>(redraw));
}

}  // namespace popover
