// A window: renders its root view into an element tree on every frame it is
// refreshed, lays it out, paints it with QPainter and routes input to the
// elements. Element state (hover, press, scroll offsets, anything a view
// keeps with `state<T>`) is kept by element id and dropped when an id is no
// longer rendered.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "element.h"
#include "layout.h"
#include "text.h"

class QPainter;
class QImage;

namespace fw {

class Window;

class View {
 public:
  virtual ~View() = default;
  virtual Element render(Window& window, App& app) = 0;
  // Called as the window is destroyed; a view kept beyond it lets go of it here.
  virtual void window_gone() {}
};

// The system appearance a window shows, by the platform's names.
enum class Appearance { Light, Dark, VibrantLight, VibrantDark, Other };

// A range of UTF-16 code units, for the platform text input.
struct Range16 {
  size_t start = 0, end = 0;
  bool operator==(const Range16&) const = default;
};

// The platform text-input client of a focused text field.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  // The text of a range and the range actually used.
  virtual std::optional<std::pair<std::string, Range16>> text_for_range(Range16 range) = 0;
  // The selection, and whether the caret is at its start.
  virtual std::optional<std::pair<Range16, bool>> selected_range() = 0;
  virtual std::optional<Range16> marked_range() = 0;
  virtual void unmark() = 0;
  virtual void replace_text_in_range(std::optional<Range16> range, const std::string& text) = 0;
  virtual void replace_and_mark_text_in_range(std::optional<Range16> range, const std::string& text,
                                              std::optional<Range16> selected) = 0;
  virtual std::optional<Bounds> bounds_for_range(Range16 range) = 0;
  virtual std::optional<size_t> character_index_for_point(Point p) = 0;
};

// What the window asks of whatever shows it on screen.
class Host {
 public:
  virtual ~Host() = default;
  virtual void schedule_frame() = 0;  // draw again soon
  // Draw again soon, where only `area` changed (a host may repaint just that).
  virtual void schedule_area(Bounds area) {
    (void)area;
    schedule_frame();
  }
  virtual void set_cursor(Cursor c) = 0;
  virtual void close() = 0;
  virtual void start_move() = 0;
  virtual void title_bar_double_click() = 0;
  virtual void minimize() = 0;
  virtual void zoom() = 0;
  virtual void activate() = 0;  // show, raise and take the keyboard
  // The view's new size and, where the platform allows, its place on screen.
  virtual void set_frame(Size size, std::optional<Point> origin) = 0;
};

// A host that ignores every request; a window drawn inside another's host,
// tests and benchmarks override what they need.
struct NullHost : Host {
  void schedule_frame() override {}
  void set_cursor(Cursor) override {}
  void close() override {}
  void start_move() override {}
  void title_bar_double_click() override {}
  void minimize() override {}
  void zoom() override {}
  void activate() override {}
  void set_frame(Size, std::optional<Point>) override {}
};

class Window {
 public:
  using MakeView = std::function<std::shared_ptr<View>(Window&, App&)>;
  Window(App& app, Size size, const MakeView& make_view);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app() { return app_; }
  View* view() const { return view_.get(); }
  template <class V>
  V* view_as() const {
    return dynamic_cast<V*>(view_.get());
  }

  // Frames.
  void refresh();                   // render the view again at the next frame
  // Paint the same tree again where only `area` changed.
  void repaint(Bounds area);
  void request_animation_frame();   // draw another frame soon (~60 per second)
  // One frame: render if needed, lay out, paint. With `area` (the part the
  // host asks for, after a `repaint`), what lies wholly outside it is not painted.
  void draw(QPainter& painter, std::optional<Bounds> area = std::nullopt);
  bool needs_frame() const { return needs_render_ || needs_paint_; }
  std::chrono::nanoseconds now() const;  // the monotonic clock of frames
  const Node* root() const { return root_ ? &root_->node() : nullptr; }
  const Node* find(const ElementId& id) const;
  Size viewport() const { return size_; }
  // The height the view's content takes at the window's width, whatever the
  // window's height: rendered first when due.
  float content_height();
  void resize(Size size);
  Appearance appearance() const { return appearance_; }
  void set_appearance(Appearance a);
  float line_height() const;  // of the window's base text style
  // The inherited text style of the canvas being prepared or painted.
  const ResolvedText& text_style() const { return current_text_ ? *current_text_ : base_text_; }
  const ResolvedText& base_text() const { return base_text_; }
  TextCache& text_cache() { return text_; }

  // Element state kept by id while the element is rendered.
  template <class T>
  T& state(const ElementId& id) {
    seen_.insert(id);
    auto& slot = states_[id];
    if (!slot.has_value() || slot.type() != typeid(T)) slot = T{};
    return std::any_cast<T&>(slot);
  }
  bool is_hovered(const ElementId& id) const { return hovered_.count(id) != 0; }
  bool is_pressed(const ElementId& id) const { return pressed_.count(id) != 0; }
  Point mouse_position() const { return mouse_; }
  float& scroll_offset(const ElementId& id);

  // Focus.
  void focus(const FocusHandle& h);
  void blur();
  bool is_focused(const FocusHandle& h) const { return focused_ && *focused_ == h.id(); }
  // Installs the text-input client for `h` while it has focus (paint phase).
  void handle_input(const FocusHandle& h, std::shared_ptr<InputHandler> handler);
  InputHandler* input_handler() const { return input_.get(); }

  // Paint calls, valid while painting (window coordinates, logical pixels).
  QPainter& painter();
  void paint_quad(Bounds b, Hsla color, float radius = 0);
  void paint_path(const std::vector<Point>& polygon, Hsla color);
  // An SVG asset painted as a mask in `color`; `stroke` as `Element::stroke_width`.
  void paint_svg(const std::string& path, Bounds b, Hsla color, float stroke = 0);
  void paint_line(const ShapedLine& line, Point origin, float line_height, Hsla color);
  // Runs `f` with painting clipped to `mask` (within the current mask).
  void with_content_mask(Bounds mask, const std::function<void()>& f);
  void set_cursor(Cursor c) { frame_cursor_ = c; }
  Cursor cursor() const { return cursor_; }

  // Input from the host or a test. Returns whether a key was handled.
  void mouse_move(Point p, Modifiers mods = {});
  // A click count of 0 lets the window count clicks itself.
  void mouse_down(Point p, MouseButton b = MouseButton::Left, Modifiers mods = {}, int click_count = 0);
  void mouse_up(Point p, MouseButton b = MouseButton::Left, Modifiers mods = {});
  void mouse_leave();
  void scroll(Point p, Point delta);
  bool key_down(const Keystroke& k);
  bool key_down(const std::string& keys);  // "cmd-a"
  void text_input(const std::string& text);
  // Listeners call it to keep an event from reaching outer elements.
  void stop_propagation() { stopped_ = true; }
  bool dispatch_action(const std::string& name);

  // Activation and lifetime.
  bool is_active() const { return active_; }
  void set_active(bool active);
  Subscription observe_activation(std::function<void(Window&, App&)> f);
  void close();  // removes the window
  bool closed() const { return closed_; }
  void start_move();
  void title_bar_double_click();
  void minimize();
  void zoom();
  // Shows the window if hidden or minimised, raises it and gives it the keyboard.
  void activate();
  // Asks the host for a new size (and place): the view gets it as the host
  // resizes it.
  void set_frame(Size size, std::optional<Point> origin);
  void set_host(Host* host) { host_ = host; }

  // The tooltip on screen, if any: its view, and its tree as last painted.
  View* tooltip_view() const { return tip_shown_ ? tip_view_.get() : nullptr; }
  const Node* tooltip() const { return tip_shown_ && tip_ ? &tip_->node() : nullptr; }

 private:
  void render();
  void lay_out();
  void prepare(Node& n);
  void paint_node(Node& n, float opacity, Hsla color);
  // A node's own box and content at its snapped bounds `b`.
  void paint_content(Node& n, const Style& s, Bounds b, Hsla color);
  void collect_ids(const Node& n);
  std::vector<Node*> hit_path(Point p);
  void update_hover();
  void update_tooltip(const std::vector<Node*>& path);
  std::vector<Node*> focus_path();
  // Whether the focused element is in the tree.
  bool focus_rendered();
  void schedule();
  template <class F>
  void each_node(Node& n, F&& f);

  App& app_;
  std::shared_ptr<View> view_;
  Host* host_ = nullptr;
  Size size_;
  Appearance appearance_ = Appearance::Light;
  ResolvedText base_text_;
  std::unique_ptr<Element> root_;
  bool needs_render_ = true, needs_paint_ = true, animating_ = false;
  TextCache text_;
  LayoutContext layout_cx_;

  std::unordered_map<ElementId, std::any, ElementIdHash> states_;
  std::unordered_map<ElementId, float, ElementIdHash> scroll_;
  std::unordered_set<ElementId, ElementIdHash> seen_, hovered_, pressed_;
  std::vector<ElementId> click_ids_;  // elements under the last press with click listeners
  Point mouse_{-1e9f, -1e9f};
  bool mouse_inside_ = false;
  struct LastDown {
    Point at;
    std::chrono::nanoseconds when{};
    MouseButton button = MouseButton::Left;
    int count = 0;
  } last_down_;
  bool stopped_ = false;

  std::optional<uint64_t> focused_;
  std::shared_ptr<InputHandler> input_, next_input_;

  QPainter* painter_ = nullptr;
  float dpr_ = 1;  // device pixels per logical pixel of the frame being painted
  Bounds clip_;    // what the painter's clip leaves visible, window coordinates
  const ResolvedText* current_text_ = nullptr;
  Cursor cursor_ = Cursor::Default;
  std::optional<Cursor> frame_cursor_;

  // Tooltip: the element it belongs to, its timer, and its tree once shown.
  std::optional<ElementId> tip_owner_;
  TooltipFn tip_builder_;
  uint64_t tip_timer_ = 0;
  bool tip_shown_ = false;
  std::shared_ptr<View> tip_view_;
  std::unique_ptr<Element> tip_;

  bool active_ = false, closed_ = false;
  std::vector<std::pair<uint64_t, std::function<void(Window&, App&)>>> activation_;
  uint64_t next_sub_ = 1;
  Subscription refresh_sub_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// How long the pointer rests on an element before its tooltip shows.
inline constexpr double TOOLTIP_DELAY = 0.5;

}  // namespace fw

namespace fw {

// A view made of a render function.
class FnView final : public View {
 public:
  explicit FnView(std::function<Element(Window&, App&)> f) : f_(std::move(f)) {}
  Element render(Window& w, App& a) override { return f_(w, a); }

 private:
  std::function<Element(Window&, App&)> f_;
};

}  // namespace fw
