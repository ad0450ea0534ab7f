/*
 * Drives a window's frames and input. `refresh` marks the view for rendering and asks the host for
 * a frame. `render` rebuilds and lays out the element tree and drops per-id state that no element
 * claimed. The input methods hit-test that tree and call listeners innermost first. Hover, press,
 * focus and tooltip state are kept by element id, so they survive re-renders while the id stays
 * rendered. Timers hold a weak pointer to `alive_` and do nothing once the window is gone.
 */
#include "window.h"

#include <algorithm>
#include <cmath>

#include "actions.h"
#include "app.h"
#include "platform/clock.h"

namespace fw {

namespace {

bool has(const std::vector<Node*>& path, const Node* n) { return std::find(path.begin(), path.end(), n) != path.end(); }

// Builds the path from `n` to the innermost node under `p`, outermost first, and returns whether
// anything was hit. A box that does not clip is searched even when `p` is outside it, since
// children may overflow it; it stays in the path only if a child is hit. Children are tried last
// to first, so a later sibling wins.
bool hit(Node& n, Point p, std::vector<Node*>& path) {
  if (n.style.display == Display::None) return false;
  bool inside = n.bounds.contains(p);
  bool clips = n.style.overflow_x != Overflow::Visible || n.style.overflow_y != Overflow::Visible;
  if (!inside && clips) return false;
  path.push_back(&n);
  for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
    if (hit(it->node(), p, path)) return true;
  if (inside) return true;
  path.pop_back();
  return false;
}

const Node* find_in(const Node& n, const ElementId& id) {
  if (n.id && *n.id == id) return &n;
  for (auto& c : n.children)
    if (const Node* f = find_in(c.node(), id)) return f;
  return nullptr;
}

}  // namespace

// Layout reads offsets through `scroll_offset`, so each offset it touches counts as seen and
// survives the pruning in `render`.
Window::Window(App& app, Size size, const MakeView& make_view)
    : app_(app), size_(size), layout_cx_{text_, [this](const ElementId& id) -> float& { return scroll_offset(id); }} {
  base_text_.family = SYSTEM_FONT;
  base_text_.size = 16;
  refresh_sub_ = app.on_refresh_windows([this] { refresh(); });
  view_ = make_view(*this, app);
}

Window::~Window() {
  if (tip_timer_) app_.fg().cancel(tip_timer_);
  if (view_) view_->window_gone();
}

template <class F>
void Window::each_node(Node& n, F&& f) {
  f(n);
  for (auto& c : n.children) each_node(c.node(), f);
}

std::chrono::nanoseconds Window::now() const { return platform::clock().monotonic(); }

void Window::schedule() {
  if (host_) host_->schedule_frame();
}

void Window::refresh() {
  needs_render_ = true;
  schedule();
}

void Window::repaint(Bounds area) {
  needs_paint_ = true;
  if (host_) host_->schedule_area(area);
}

void Window::request_animation_frame() {
  if (animating_) return;
  animating_ = true;
  // Only one timer is pending at a time; requests before it fires are dropped, giving at most one
  // refresh per 1/60 s.
  app_.after(fw::seconds(1.0 / 60), [alive = std::weak_ptr<int>(alive_), this](App&) {
    if (alive.expired()) return;
    animating_ = false;
    refresh();
  });
}

void Window::resize(Size size) {
  size_ = size;
  refresh();
}

void Window::set_appearance(Appearance a) {
  appearance_ = a;
  refresh();
}

float Window::content_height() {
  if (needs_render_ || !root_) {
    render();
    needs_paint_ = true;  // the new tree is not on screen yet
  }
  return fw::content_height(root_->node(), size_.width, base_text_, layout_cx_);
}

float Window::line_height() const { return base_text_.line_px(); }

const Node* Window::find(const ElementId& id) const { return root_ ? find_in(root_->node(), id) : nullptr; }

float& Window::scroll_offset(const ElementId& id) {
  seen_.insert(id);
  return scroll_[id];
}

void Window::collect_ids(const Node& n) {
  if (n.id) seen_.insert(*n.id);
  for (auto& c : n.children) collect_ids(c.node());
}

void Window::render() {
  // Ids reach `seen_` three ways: `state` calls during the view's render, `scroll_offset` calls
  // during layout, and `collect_ids` over the final tree. State and offsets for any other id are
  // erased below.
  seen_.clear();
  // The old tree stays alive until the new one replaces it.
  auto next = std::make_unique<Element>(view_->render(*this, app_));
  root_ = std::move(next);
  needs_render_ = false;
  layout_tree(root_->node(), size_, base_text_, layout_cx_);
  collect_ids(root_->node());
  std::erase_if(states_, [&](const auto& e) { return !seen_.count(e.first); });
  std::erase_if(scroll_, [&](const auto& e) { return !seen_.count(e.first); });
  // The new tree may put other elements under a pointer that has not moved, so hover and the
  // tooltip are recomputed.
  update_hover();
}

void Window::prepare(Node& n) {
  if (n.style.display == Display::None) return;
  if (n.kind == Kind::Canvas && n.prepare) {
    // While a canvas prepares, `text_style` returns that canvas's inherited style.
    current_text_ = &n.text;
    n.prepared = n.prepare(n.bounds, *this, app_);
    current_text_ = nullptr;
  }
  for (auto& c : n.children) prepare(c.node());
}

std::vector<Node*> Window::hit_path(Point p) {
  std::vector<Node*> path;
  if (root_ && mouse_inside_) hit(root_->node(), p, path);
  return path;
}

void Window::update_hover() {
  auto path = hit_path(mouse_);
  std::unordered_set<ElementId, ElementIdHash> now;
  for (Node* n : path)
    if (n->id) now.insert(*n->id);
  if (now != hovered_) {
    hovered_ = std::move(now);
    needs_paint_ = true;
    schedule();
  }
  update_tooltip(path);
}

void Window::update_tooltip(const std::vector<Node*>& path) {
  const Node* owner = nullptr;
  // The owner is the innermost node on the path with both a tooltip and an id.
  for (auto it = path.rbegin(); it != path.rend() && !owner; ++it)
    if ((*it)->on && (*it)->on->tooltip && (*it)->id) owner = *it;
  std::optional<ElementId> id = owner ? owner->id : std::nullopt;
  // The same owner keeps its running timer or its shown tooltip, so moving within one element does
  // not restart the delay.
  if (id == tip_owner_) return;
  if (tip_timer_) app_.fg().cancel(tip_timer_);
  tip_timer_ = 0;
  if (tip_shown_) {
    tip_shown_ = false;
    tip_view_.reset();
    needs_paint_ = true;
    schedule();
  }
  tip_owner_ = id;
  if (!owner) return;
  tip_builder_ = owner->on->tooltip;
  // `draw` renders and places the tooltip on each frame while `tip_shown_` holds.
  tip_timer_ = app_.after(fw::seconds(TOOLTIP_DELAY), [alive = std::weak_ptr<int>(alive_), this](App& app) {
    if (alive.expired()) return;
    tip_timer_ = 0;
    tip_view_ = tip_builder_(*this, app);
    tip_shown_ = true;
    needs_paint_ = true;
    schedule();
  });
}

void Window::focus(const FocusHandle& h) {
  if (focused_ == h.id()) return;
  focused_ = h.id();
  input_.reset();  // the field losing the focus stops taking text
  refresh();
}

void Window::blur() {
  if (!focused_) return;
  focused_.reset();
  input_.reset();
  refresh();
}

void Window::handle_input(const FocusHandle& h, std::shared_ptr<InputHandler> handler) {
  // Goes to `next_input_`, which `draw` promotes to `input_` after painting; calls for an
  // unfocused handle are ignored.
  if (is_focused(h)) next_input_ = std::move(handler);
}

std::vector<Node*> Window::focus_path() {
  std::vector<Node*> path;
  if (!root_) return path;
  // Depth-first search for the node whose focus handle matches `focused_`. With nothing focused,
  // or the focused node absent, the path is the root alone, so keys and actions still reach root
  // listeners.
  std::function<bool(Node&)> walk = [&](Node& n) {
    path.push_back(&n);
    if (focused_ && n.on && n.on->focus && n.on->focus->id() == *focused_) return true;
    for (auto& c : n.children)
      if (walk(c.node())) return true;
    path.pop_back();
    return false;
  };
  if (!walk(root_->node())) path = {&root_->node()};
  return path;
}

bool Window::focus_rendered() {
  if (!focused_) return false;
  auto path = focus_path();
  const Node* last = path.empty() ? nullptr : path.back();
  // Tests the last node because the root-only fallback path is never empty.
  return last && last->on && last->on->focus && last->on->focus->id() == *focused_;
}

void Window::mouse_move(Point p, Modifiers mods) {
  mouse_ = p;
  mouse_inside_ = true;
  update_hover();
  if (!root_) return;
  auto path = hit_path(p);
  std::vector<std::pair<Node*, MouseFn*>> due;
  // Every node with move listeners is called, not just those under the pointer; `inside` tells
  // each one whether it is on the hit path.
  each_node(root_->node(), [&](Node& n) {
    if (n.on)
      for (auto& f : n.on->move) due.emplace_back(&n, &f);
  });
  for (auto& [n, f] : due) (*f)(MouseEvent{p, MouseButton::Left, mods, 1, has(path, n)}, *this, app_);
}

void Window::mouse_leave() {
  mouse_inside_ = false;
  mouse_ = {-1e9f, -1e9f};
  update_hover();
}

void Window::mouse_down(Point p, MouseButton b, Modifiers mods, int click_count) {
  mouse_ = p;
  mouse_inside_ = true;
  update_hover();
  if (tip_shown_ || tip_timer_) {
    if (tip_timer_) app_.fg().cancel(tip_timer_);
    tip_timer_ = 0;
    tip_shown_ = false;
    tip_view_.reset();
    needs_paint_ = true;
  }
  auto t = now();
  if (click_count <= 0) {
    // With no count from the host, a press within 4 px and 0.5 s of the last one, with the same
    // button, continues the series. A third quick left press in place gets 3; anything else
    // restarts at 1.
    bool near = std::fabs(p.x - last_down_.at.x) <= 4 && std::fabs(p.y - last_down_.at.y) <= 4;
    bool soon = t - last_down_.when <= fw::seconds(0.5);
    click_count = (near && soon && b == last_down_.button && last_down_.count > 0) ? last_down_.count + 1 : 1;
  }
  last_down_ = {p, t, b, click_count};
  if (!root_) return;
  auto path = hit_path(p);
  if (b == MouseButton::Left) {
    pressed_.clear();
    for (Node* n : path)
      if (n->id) pressed_.insert(*n->id);
    needs_paint_ = true;
    schedule();
  }
  // The innermost focusable element under the press takes the focus.
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if ((*it)->on && (*it)->on->focus) {
      focus(*(*it)->on->focus);
      break;
    }
  // Click targets are fixed at press time; `mouse_up` clicks only those that are also under the
  // release point.
  click_ids_.clear();
  for (Node* n : path)
    if (n->id && n->on && !n->on->click.empty()) click_ids_.push_back(*n->id);
  MouseEvent ev{p, b, mods, click_count, true};
  stopped_ = false;
  for (auto it = path.rbegin(); it != path.rend() && !stopped_; ++it)
    if ((*it)->on)
      for (auto& [button, f] : (*it)->on->down)
        if (button == b) f(ev, *this, app_);
}

void Window::mouse_up(Point p, MouseButton b, Modifiers mods) {
  mouse_ = p;
  if (!root_) return;
  auto path = hit_path(p);
  MouseEvent ev{p, b, mods, last_down_.count, true};
  // Nodes off the release path with matching `up_out` listeners are gathered before any `up`
  // listener runs, and are called afterwards with `inside` false.
  std::vector<std::pair<Node*, MouseFn*>> outside;
  each_node(root_->node(), [&](Node& n) {
    if (n.on && !has(path, &n))
      for (auto& [button, f] : n.on->up_out)
        if (button == b) outside.emplace_back(&n, &f);
  });
  stopped_ = false;
  for (auto it = path.rbegin(); it != path.rend() && !stopped_; ++it)
    if ((*it)->on)
      for (auto& [button, f] : (*it)->on->up)
        if (button == b) f(ev, *this, app_);
  MouseEvent out = ev;
  out.inside = false;
  for (auto& [n, f] : outside) (*f)(out, *this, app_);
  if (b == MouseButton::Left) {
    auto clicks = std::move(click_ids_);
    click_ids_.clear();
    stopped_ = false;
    // Clicks go innermost first and stop at `stop_propagation`. A press on one element and a
    // release on another clicks only the elements the two paths share.
    for (auto it = path.rbegin(); it != path.rend() && !stopped_; ++it) {
      Node* n = *it;
      if (!n->id || !n->on || std::find(clicks.begin(), clicks.end(), *n->id) == clicks.end()) continue;
      for (auto& f : n->on->click) f(ev, *this, app_);
    }
    pressed_.clear();
    needs_paint_ = true;
    schedule();
  }
}

void Window::scroll(Point p, Point delta) {
  mouse_ = p;
  mouse_inside_ = true;
  auto path = hit_path(p);
  ScrollEvent ev{p, delta};
  // Scroll listeners run innermost first, up to and including the innermost scrolling container
  // that has an id; only that container takes the delta.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    Node* n = *it;
    if (n->on)
      for (auto& f : n->on->scroll) f(ev, *this, app_);
    if (n->style.overflow_y == Overflow::Scroll && n->id) {
      float& off = scroll_offset(*n->id);
      // The offset stays between 0 and the overflow. With content 500 px tall in a 200 px box it
      // is clamped to 0..300, so a 50 px delta from 280 gives 300.
      off = std::clamp(off + delta.y, 0.f, std::max(0.f, n->content_height - n->bounds.size.height));
      refresh();
      break;
    }
  }
}

bool Window::dispatch_action(const std::string& name) {
  // The innermost element on the focus path that handles the name wins; failing that, the keymap's
  // app-wide handler for the name runs.
  auto path = focus_path();
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if ((*it)->on)
      for (auto& [action, f] : (*it)->on->actions)
        if (action == name) {
          f(*this, app_);
          return true;
        }
  const Keymap& km = keymap(app_);
  auto h = km.handlers.find(name);
  if (h == km.handlers.end()) return false;
  auto handler = h->second;
  handler(app_);
  return true;
}

bool Window::key_down(const Keystroke& k) {
  auto path = focus_path();
  const Keymap& km = keymap(app_);
  // Bindings are tried from last to first, so a later binding for the same keystroke wins. A
  // binding whose action nobody handles falls through to earlier ones. A binding with a context
  // applies only when some element on the focus path declares that key context.
  for (auto b = km.bindings.rbegin(); b != km.bindings.rend(); ++b) {
    if (!(b->keystroke == k)) continue;
    bool in_context = b->context.empty() || std::any_of(path.begin(), path.end(), [&](Node* n) {
                        return n->on && n->on->key_context == b->context;
                      });
    if (in_context && dispatch_action(b->action)) return true;
  }
  KeyEvent ev{k};
  // Keys that no binding handles go to `key_down` listeners, innermost first, until one returns
  // true.
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if ((*it)->on)
      for (auto& f : (*it)->on->key_down)
        if (f(ev, *this, app_)) return true;
  return false;
}

bool Window::key_down(const std::string& keys) {
  auto k = Keystroke::parse(keys);
  return k && key_down(*k);
}

void Window::text_input(const std::string& text) {
  if (input_) input_->replace_text_in_range(std::nullopt, text);
}

void Window::set_active(bool active) {
  if (active == active_) return;
  active_ = active;
  // Iterates over a copy, so a listener may subscribe or unsubscribe during the call.
  auto list = activation_;
  for (auto& [id, f] : list) f(*this, app_);
}

Subscription Window::observe_activation(std::function<void(Window&, App&)> f) {
  uint64_t id = next_sub_++;
  activation_.emplace_back(id, std::move(f));
  // Removes the listener by its id; does nothing once the window is destroyed.
  return Subscription([alive = std::weak_ptr<int>(alive_), this, id] {
    if (alive.expired()) return;
    std::erase_if(activation_, [&](const auto& e) { return e.first == id; });
  });
}

void Window::close() {
  if (closed_) return;
  closed_ = true;
  if (host_) host_->close();
}

void Window::start_move() {
  if (host_) host_->start_move();
}
void Window::title_bar_double_click() {
  if (host_) host_->title_bar_double_click();
}
void Window::minimize() {
  if (host_) host_->minimize();
}
void Window::zoom() {
  if (host_) host_->zoom();
}
void Window::activate() {
  if (host_) host_->activate();
}

void Window::set_frame(Size size, std::optional<Point> origin) {
  if (host_) host_->set_frame(size, origin);
}

}  // namespace fw
