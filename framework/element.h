// The element tree a view returns from every render: div, text, svg, img and
// canvas, styled with short builder calls and identified by element ids so
// that hover, press, scroll and per-element state survive re-renders.
//
//   div().id("row", i).flex().items_center().gap(10).px(10).py(5).rounded(8)
//       .hover([&](Style& s) { s.background = t.hover; })
//       .on_click([=](const MouseEvent&, Window&, App&) { ... })
//       .child(theme::icon("apps", t.muted, 15)).child("Apps")
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entity.h"
#include "input.h"
#include "style.h"

namespace fw {

class App;
class Window;
class Element;
struct TextBlock;

// A name, or a name with an index; unique within a window.
struct ElementId {
  ElementId() = default;
  ElementId(const char* n) : name(n) {}
  ElementId(std::string n) : name(std::move(n)) {}
  ElementId(std::string n, int64_t i) : name(std::move(n)), index(i) {}
  std::string name;
  std::optional<int64_t> index;
  bool operator==(const ElementId&) const = default;
  std::string text() const;  // "name" or "name[3]"
};
struct ElementIdHash {
  size_t operator()(const ElementId& id) const;
};

// PNG (or other encoded) image bytes, shared.
struct Image {
  std::shared_ptr<const std::string> bytes;
  uint64_t key() const { return reinterpret_cast<uintptr_t>(bytes.get()); }
};

using MouseFn = std::function<void(const MouseEvent&, Window&, App&)>;
// Returns true when it handled the key; the key then stops propagating.
using KeyFn = std::function<bool(const KeyEvent&, Window&, App&)>;
using ActionFn = std::function<void(Window&, App&)>;
using ScrollFn = std::function<void(const ScrollEvent&, Window&, App&)>;
using StyleFn = std::function<void(Style&)>;
class View;
using TooltipFn = std::function<std::shared_ptr<View>(Window&, App&)>;
using PrepareFn = std::function<std::any(Bounds, Window&, App&)>;
using PaintFn = std::function<void(Bounds, std::any&, Window&, App&)>;

enum class Kind : uint8_t { Div, Text, Svg, Img, Canvas };

struct Listeners {
  std::vector<MouseFn> click;
  std::vector<std::pair<MouseButton, MouseFn>> down, up, up_out;
  std::vector<MouseFn> move;
  std::vector<ScrollFn> scroll;
  std::vector<KeyFn> key_down;
  std::vector<std::pair<std::string, ActionFn>> actions;
  StyleFn hover, active;
  TooltipFn tooltip;
  std::optional<FocusHandle> focus;
  std::string key_context;
};

// One node of the tree with its layout results.
struct Node {
  Kind kind = Kind::Div;
  std::optional<ElementId> id;
  Style style;
  std::string content;  // text, or the asset path of svg/img
  // A text's shorter forms, longest first: layout shows the first form that
  // fits the text's width, and cuts the last one when none does.
  std::vector<std::string> shorter;
  float stroke = 0;     // an svg's stroke width as a fraction of its width (0: unknown)
  Image image;
  PrepareFn prepare;
  PaintFn paint;
  std::vector<Element> children;
  std::unique_ptr<Listeners> on;

  // Filled by layout.
  ResolvedText text;
  Bounds bounds;            // window coordinates, scrolling included
  float content_height = 0;  // of a vertical scroll container
  std::shared_ptr<TextBlock> shaped;  // a text node's lines
  struct Measured {
    float w, h;
    Size out;
  };
  Measured cache[2] = {{-2, -2, {}}, {-2, -2, {}}};
  float min_content = -1;
  std::any prepared;  // the canvas prepare step's result for its paint step

  Listeners& listeners();
};

class Element {
 public:
  Element();
  explicit Element(Kind k);
  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept = default;
  ~Element();
  Node& node() const { return *node_; }

#define FW_SET(name, params, ...) \
  Element& name params& {         \
    __VA_ARGS__;                  \
    return *this;                 \
  }                               \
  Element&& name params&& {       \
    __VA_ARGS__;                  \
    return std::move(*this);      \
  }
  // Identity.
  FW_SET(id, (ElementId v), node_->id = std::move(v))
  FW_SET(id, (std::string name, int64_t index), node_->id = ElementId(std::move(name), index))
  // Layout mode.
  FW_SET(flex, (), s().display = Display::Flex; s().direction = Direction::Row)
  FW_SET(flex_row, (), s().display = Display::Flex; s().direction = Direction::Row)
  FW_SET(flex_col, (), s().display = Display::Flex; s().direction = Direction::Column)
  FW_SET(flex_wrap, (), s().wrap = true)
  FW_SET(grid, (int cols), s().display = Display::Grid; s().grid_cols = cols)
  FW_SET(hidden, (), s().display = Display::None)
  FW_SET(gap, (float v), s().gap_x = s().gap_y = v)
  FW_SET(gap_x, (float v), s().gap_x = v)
  FW_SET(gap_y, (float v), s().gap_y = v)
  // Padding and margins (floats are pixels).
  FW_SET(p, (Length v), s().padding = {v, v, v, v})
  FW_SET(p, (float v), s().padding = {fw::px(v), fw::px(v), fw::px(v), fw::px(v)})
  FW_SET(px, (float v), s().padding[1] = s().padding[3] = fw::px(v))
  FW_SET(py, (float v), s().padding[0] = s().padding[2] = fw::px(v))
  FW_SET(pt, (float v), s().padding[0] = fw::px(v))
  FW_SET(pr, (float v), s().padding[1] = fw::px(v))
  FW_SET(pb, (float v), s().padding[2] = fw::px(v))
  FW_SET(pl, (float v), s().padding[3] = fw::px(v))
  FW_SET(m, (Length v), s().margin = {v, v, v, v})
  FW_SET(m, (float v), s().margin = {fw::px(v), fw::px(v), fw::px(v), fw::px(v)})
  FW_SET(mx, (float v), s().margin[1] = s().margin[3] = fw::px(v))
  FW_SET(my, (float v), s().margin[0] = s().margin[2] = fw::px(v))
  FW_SET(mt, (Length v), s().margin[0] = v)
  FW_SET(mt, (float v), s().margin[0] = fw::px(v))
  FW_SET(mr, (Length v), s().margin[1] = v)
  FW_SET(mr, (float v), s().margin[1] = fw::px(v))
  FW_SET(mb, (Length v), s().margin[2] = v)
  FW_SET(mb, (float v), s().margin[2] = fw::px(v))
  FW_SET(ml, (Length v), s().margin[3] = v)
  FW_SET(ml, (float v), s().margin[3] = fw::px(v))
  FW_SET(mx_auto, (), s().margin[1] = s().margin[3] = auto_len())
  // Sizes.
  FW_SET(w, (Length v), s().width = v)
  FW_SET(w, (float v), s().width = fw::px(v))
  FW_SET(h, (Length v), s().height = v)
  FW_SET(h, (float v), s().height = fw::px(v))
  FW_SET(size, (Length v), s().width = s().height = v)
  FW_SET(size, (float v), s().width = s().height = fw::px(v))
  FW_SET(w_full, (), s().width = full())
  FW_SET(h_full, (), s().height = full())
  FW_SET(size_full, (), s().width = s().height = full())
  FW_SET(min_w, (Length v), s().min_width = v)
  FW_SET(min_w, (float v), s().min_width = fw::px(v))
  FW_SET(min_h, (Length v), s().min_height = v)
  FW_SET(min_h, (float v), s().min_height = fw::px(v))
  FW_SET(max_w, (Length v), s().max_width = v)
  FW_SET(max_w, (float v), s().max_width = fw::px(v))
  FW_SET(max_h, (Length v), s().max_height = v)
  FW_SET(max_h, (float v), s().max_height = fw::px(v))
  // Flex items.
  FW_SET(grow, (float v = 1), s().grow = v)
  FW_SET(shrink, (float v = 1), s().shrink = v)
  FW_SET(shrink_fair, (), s().fair_shrink = true)
  FW_SET(basis, (Length v), s().basis = v)
  FW_SET(flex_1, (), s().grow = 1; s().shrink = 1; s().basis = fw::px(0))
  FW_SET(flex_none, (), s().grow = 0; s().shrink = 0)
  FW_SET(items_start, (), s().align_items = Align::Start)
  FW_SET(items_center, (), s().align_items = Align::Center)
  FW_SET(items_end, (), s().align_items = Align::End)
  FW_SET(items_baseline, (), s().align_items = Align::Baseline)
  FW_SET(items_stretch, (), s().align_items = Align::Stretch)
  FW_SET(self_start, (), s().align_self = Align::Start)
  FW_SET(self_center, (), s().align_self = Align::Center)
  FW_SET(self_end, (), s().align_self = Align::End)
  FW_SET(self_stretch, (), s().align_self = Align::Stretch)
  FW_SET(justify_start, (), s().justify = Justify::Start)
  FW_SET(justify_center, (), s().justify = Justify::Center)
  FW_SET(justify_end, (), s().justify = Justify::End)
  FW_SET(justify_between, (), s().justify = Justify::Between)
  FW_SET(justify_around, (), s().justify = Justify::Around)
  FW_SET(justify_evenly, (), s().justify = Justify::Evenly)
  FW_SET(content_center, (), s().align_items = Align::Center; s().justify = Justify::Center;
         s().align_content = Align::Center)
  // Absolute placement within the parent's padding box.
  FW_SET(absolute, (), s().position = Position::Absolute)
  FW_SET(top, (float v), s().inset[0] = fw::px(v))
  FW_SET(right, (float v), s().inset[1] = fw::px(v))
  FW_SET(bottom, (float v), s().inset[2] = fw::px(v))
  FW_SET(left, (float v), s().inset[3] = fw::px(v))
  FW_SET(inset, (float v), s().inset = {fw::px(v), fw::px(v), fw::px(v), fw::px(v)})
  // Overflow: hidden clips; scroll_y scrolls vertically, its offset kept by id.
  FW_SET(overflow_hidden, (), s().overflow_x = s().overflow_y = Overflow::Hidden)
  FW_SET(overflow_x_hidden, (), s().overflow_x = Overflow::Hidden)
  FW_SET(scroll_y, (), s().overflow_x = Overflow::Hidden; s().overflow_y = Overflow::Scroll)
  // Box look.
  FW_SET(bg, (Hsla c), s().background = c)
  FW_SET(border, (float w), s().border = {w, w, w, w})
  FW_SET(border_t, (float w), s().border[0] = w)
  FW_SET(border_r, (float w), s().border[1] = w)
  FW_SET(border_b, (float w), s().border[2] = w)
  FW_SET(border_l, (float w), s().border[3] = w)
  FW_SET(border_color, (Hsla c), s().border_color = c)
  FW_SET(rounded, (float r), s().radius = {r, r, r, r})
  FW_SET(rounded_t, (float r), s().radius[0] = s().radius[1] = r)
  FW_SET(rounded_b, (float r), s().radius[2] = s().radius[3] = r)
  FW_SET(rounded_full, (), s().radius = {9999, 9999, 9999, 9999})
  FW_SET(shadow, (Shadow v), s().shadows.push_back(v))
  FW_SET(opacity, (float v), s().opacity = v)
  FW_SET(cursor, (Cursor c), s().cursor = c)
  FW_SET(cursor_pointer, (), s().cursor = Cursor::Pointer)
  // An svg's strokes as a fraction of its width: where they would come out
  // thinner than a device pixel they are drawn one pixel wide on the grid.
  FW_SET(stroke_width, (float fraction), node_->stroke = fraction)
  // Text style, inherited by descendants.
  FW_SET(font, (std::string family), s().text.family = std::move(family))
  FW_SET(text_size, (float v), s().text.size = v)
  FW_SET(weight, (float v), s().text.weight = v)
  FW_SET(italic, (), s().text.italic = true)
  FW_SET(text_color, (Hsla c), s().text.color = c)
  FW_SET(line_height, (float factor), s().text.line_height = factor)
  FW_SET(text_left, (), s().text.align = TextAlign::Left)
  FW_SET(text_center, (), s().text.align = TextAlign::Center)
  FW_SET(text_right, (), s().text.align = TextAlign::Right)
  FW_SET(nowrap, (), s().text.white_space = WhiteSpace::NoWrap)
  FW_SET(underline, (), s().text.underline = true)
  // One line cut with an ellipsis; the box may shrink below its text.
  FW_SET(truncate, (), s().overflow_x = s().overflow_y = Overflow::Hidden;
         s().text.white_space = WhiteSpace::NoWrap; s().text.ellipsis = true)
  // Styles by state (need an id): under the pointer, and while pressed.
  FW_SET(hover, (StyleFn f), node_->listeners().hover = std::move(f))
  FW_SET(active, (StyleFn f), node_->listeners().active = std::move(f))
  FW_SET(style, (StyleFn f), f(s()))
  // Children.
  FW_SET(child, (Element e), node_->children.push_back(std::move(e)))
  FW_SET(child, (std::optional<Element> e), if (e) node_->children.push_back(std::move(*e)))
  FW_SET(child, (std::string text), node_->children.push_back(text_element(std::move(text))))
  FW_SET(child, (const char* text), node_->children.push_back(text_element(text)))
  FW_SET(children, (std::vector<Element> list), for (auto& e : list) node_->children.push_back(std::move(e)))
  // Input (click, press and hover need an id).
  FW_SET(on_click, (MouseFn f), node_->listeners().click.push_back(std::move(f)))
  FW_SET(on_mouse_down, (MouseButton b, MouseFn f), node_->listeners().down.emplace_back(b, std::move(f)))
  // Released over the element.
  FW_SET(on_mouse_up, (MouseButton b, MouseFn f), node_->listeners().up.emplace_back(b, std::move(f)))
  // Released anywhere else in the window.
  FW_SET(on_mouse_up_out, (MouseButton b, MouseFn f), node_->listeners().up_out.emplace_back(b, std::move(f)))
  // Every pointer move in the window; the event says whether it is inside.
  FW_SET(on_mouse_move, (MouseFn f), node_->listeners().move.push_back(std::move(f)))
  FW_SET(on_scroll, (ScrollFn f), node_->listeners().scroll.push_back(std::move(f)))
  FW_SET(on_key_down, (KeyFn f), node_->listeners().key_down.push_back(std::move(f)))
  FW_SET(on_action, (std::string name, ActionFn f), node_->listeners().actions.emplace_back(std::move(name), std::move(f)))
  FW_SET(track_focus, (const FocusHandle& h), node_->listeners().focus = h)
  FW_SET(key_context, (std::string name), node_->listeners().key_context = std::move(name))
  FW_SET(tooltip, (TooltipFn f), node_->listeners().tooltip = std::move(f))
#undef FW_SET

  // Any number of children (elements, texts, optional elements).
  template <class... Es>
  Element& children(Es&&... es) & {
    (child(std::forward<Es>(es)), ...);
    return *this;
  }
  template <class... Es>
  Element&& children(Es&&... es) && {
    (child(std::forward<Es>(es)), ...);
    return std::move(*this);
  }

  // Runs `f(*this)` when `cond` holds; for optional styling in a chain.
  template <class F>
  Element&& when(bool cond, F&& f) && {
    if (cond) f(*this);
    return std::move(*this);
  }

  static Element text_element(std::string text);

 private:
  Style& s() { return node_->style; }
  std::unique_ptr<Node> node_;
};

Element div();
Element text(std::string content);
// A text in the longest of `forms` (longest first, at least one) that fits its width.
Element text_forms(std::vector<std::string> forms);
// Makes `e` and everything in it take no input, as a disabled form does:
// clicks, presses, keys and actions reach nothing, and nothing shows hover,
// press or a pointer; scrolling and tooltips still work. The innermost
// elements that took clicks are dimmed, as disabled controls are.
void inert(Element& e);
// An SVG asset painted as a mask in the element's text colour.
Element svg(std::string asset_path);
// An image from an asset path (PNG) or from bytes.
Element img(std::string asset_path);
Element img(Image image);
// A custom element: `prepare` runs after layout with the bounds, `paint`
// paints with the window's paint calls and gets the prepared value.
Element canvas(PrepareFn prepare, PaintFn paint);
Element canvas(std::function<void(Bounds, Window&, App&)> paint);

}  // namespace fw
