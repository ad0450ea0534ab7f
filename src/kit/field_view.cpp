// The text field's drawing and its platform text-input client.
#include "kit/field_view.h"

#include <algorithm>

#include "framework/app.h"
#include "framework/text.h"
#include "kit/theme.h"

namespace field {

namespace {

// The focused field as the window's text-input client; UTF-16 ranges in and
// out, every offset converted (clamped and snapped) by the model.
class Input final : public fw::InputHandler {
 public:
  // The shared_ptr keeps the view alive for as long as the window holds this handler. bounds_ is
  // the element rectangle of the paint that registered it.
  Input(std::shared_ptr<FieldView> view, fw::Bounds bounds) : view_(std::move(view)), bounds_(bounds) {}
  std::optional<std::pair<std::string, fw::Range16>> text_for_range(fw::Range16 r) override {
    auto [text, used] = m().text_for_range(in(r));
    return std::pair{std::move(text), out(used)};
  }
  std::optional<std::pair<fw::Range16, bool>> selected_range() override {
    auto [r, reversed] = m().selected_range();
    return std::pair{out(r), reversed};
  }
  std::optional<fw::Range16> marked_range() override {
    auto r = m().marked_range();
    return r ? std::optional(out(*r)) : std::nullopt;
  }
  void unmark() override { m().unmark(); }
  void replace_text_in_range(std::optional<fw::Range16> r, const std::string& text) override {
    m().replace_text_in_range(opt(r), text);
  }
  void replace_and_mark_text_in_range(std::optional<fw::Range16> r, const std::string& text,
                                      std::optional<fw::Range16> selected) override {
    m().replace_and_mark_text_in_range(opt(r), text, opt(selected));
  }
  std::optional<fw::Bounds> bounds_for_range(fw::Range16 r) override {
    auto b = m().bounds_for_range(in(r), {bounds_.left(), bounds_.top(), bounds_.size.width, bounds_.size.height});
    if (!b) return std::nullopt;
    return fw::Bounds{{b->x, b->y}, {b->width, b->height}};
  }
  std::optional<size_t> character_index_for_point(fw::Point p) override {
    return m().character_index_for_point({p.x, p.y});
  }

 private:
  TextField& m() { return view_->model; }
  // Orders the ends, since the platform may pass a reversed range.
  static Range in(fw::Range16 r) { return {std::min(r.start, r.end), std::max(r.start, r.end)}; }
  static fw::Range16 out(Range r) { return {r.start, r.end}; }
  static std::optional<Range> opt(std::optional<fw::Range16> r) {
    return r ? std::optional(in(*r)) : std::nullopt;
  }
  std::shared_ptr<FieldView> view_;
  fw::Bounds bounds_;
};

// Caret width in logical pixels. prepare also keeps this much room at the right edge so the caret
// stays visible.
constexpr float CARET = 1.5f;

}  // namespace

// Copies the four modifier flags into the model's Mods type.
Mods mods_of(const fw::Modifiers& m) { return {m.control, m.alt, m.shift, m.cmd}; }

// The underline marks the composition only on real, unmasked content: placeholder and bullets have
// other offsets. Scroll is first clamped to 0..line_w+CARET-width, then moved to keep the caret in
// view. Example: width 100, caret_x 250, scroll 0: 250 > 98.5, so scroll becomes 151.5 and the
// caret ends exactly at 100.
Painted FieldView::prepare(fw::Bounds b, fw::Window& window) {
  theme::Theme t = theme::Theme::of(window);
  const fw::ResolvedText& style = window.text_style();
  const std::string& content = model.content();
  auto marked = model.marked();
  std::optional<Range> underline;
  if (marked && !content.empty() && !model.masked) underline = marked;
  Painted p{pieces_.lay_out(model.display_text(), {style.family, style.weight, style.italic}, style.size, underline), 0,
            content.empty() ? t.faint : style.color, {}, {}};
  float width = b.size.width, line_w = p.line->width();
  auto x_of = [&](size_t i) { return p.line->x_for_index(model.display_index(i)); };
  float caret_x = content.empty() ? 0 : x_of(model.caret());
  float scroll = std::clamp(model.scroll, 0.f, std::max(0.f, line_w + CARET - width));
  if (content.empty())
    scroll = 0;
  else if (caret_x - scroll > width - CARET)
    scroll = caret_x - width + CARET;
  else if (caret_x < scroll)
    scroll = caret_x;
  // Written back so index_at and shift in the model use the scroll that was painted.
  model.scroll = scroll;
  p.shift = model.align_right && line_w < width ? width - line_w : -scroll;
  // The selection and caret bar is at most 16 pixels tall, centred vertically.
  float h = std::min(b.size.height, 16.f), top = b.top() + (b.size.height - h) / 2;
  Range sel = model.selection();
  if (!sel.empty()) {
    float x0 = b.left() + p.shift + x_of(sel.start), x1 = b.left() + p.shift + x_of(sel.end);
    p.selection = fw::Bounds{{x0, top}, {x1 - x0, h}};
  } else {
    // An empty field's caret_x is 0. In a right-aligned field the caret is pinned to the right
    // edge instead.
    float x = model.align_right && content.empty() ? b.left() + width - CARET : b.left() + caret_x + p.shift;
    p.caret = fw::Bounds{{x, top}, {CARET, h}};
  }
  return p;
}

// Registers a fresh input handler on every paint, so the input method sees the current bounds. The
// selection and caret are drawn only while the field is focused. The line is painted only across
// the visible span in line coordinates.
void FieldView::paint(fw::Bounds b, const Painted& p, fw::Window& window) {
  window.handle_input(focus_handle, std::make_shared<Input>(shared_from_this(), b));
  theme::Theme t = theme::Theme::of(window);
  bool focused = window.is_focused(focus_handle);
  if (focused && p.selection) window.paint_quad(*p.selection, t.ink.opacity(0.2f));
  p.line->paint(window, {b.left() + p.shift, b.top()}, window.line_height(), p.colour, -p.shift, -p.shift + b.size.width);
  // The caret is painted after the text, so it sits on top.
  if (focused && p.caret) window.paint_quad(*p.caret, t.ink);
  // The model measures anywhere in the line, in sight or not (input-method
  // bounds, dragging past an edge).
  std::shared_ptr<const PieceLine> line = p.line;
  // The lambdas hold the line itself, so the model can measure it after the cache has moved on.
  model.last_layout = Line{line->width(), [line](std::size_t i) { return line->x_for_index(i); },
                           [line](float x) { return line->index_for_x(x); }};
  model.last_bounds = Rect{b.left(), b.top(), b.size.width, b.size.height};
}

fw::Element TextElement(std::shared_ptr<FieldView> view, fw::Window& window) {
  // prepare's result crosses to paint inside std::any as a shared_ptr<Painted>. The cast in paint
  // must use that same type.
  auto prep = [view](fw::Bounds b, fw::Window& w, fw::App&) -> std::any {
    return std::make_shared<Painted>(view->prepare(b, w));
  };
  auto paint = [view](fw::Bounds b, std::any& p, fw::Window& w, fw::App&) {
    view->paint(b, *std::any_cast<std::shared_ptr<Painted>&>(p), w);
  };
  // One line tall, full width, and fixed in a flex layout.
  return fw::canvas(prep, paint).w_full().h(window.line_height()).flex_none();
}

fw::Element FieldView::render(fw::Window& window, fw::App&) {
  auto self = shared_from_this();
  fw::Window* win = &window;
  // The hook is set again on every render, pointing at the window that is rendering now.
  model.on_notify = [win] { win->refresh(); };
  auto el = fw::div()
                .key_context("Text")
                .track_focus(focus_handle)
                .cursor(fw::Cursor::IBeam)
                .size_full()
                .flex()
                .items_center()
                .overflow_hidden()
                .on_key_down([self](const fw::KeyEvent& e, fw::Window&, fw::App&) {
                  // A false return lets the key propagate to the owner.
                  return self->model.key(e.keystroke.key, mods_of(e.keystroke.mods));
                })
                .on_mouse_down(fw::MouseButton::Left,
                               [self](const fw::MouseEvent& e, fw::Window& w, fw::App&) {
                                 // Focuses before the model handles the click, so the caret and
                                 // selection it sets are painted as focused.
                                 w.focus(self->focus_handle);
                                 self->model.mouse_down(e.position.x, e.click_count, e.mods.shift);
                                 w.stop_propagation();
                               })
                .on_mouse_up(fw::MouseButton::Left, [self](const fw::MouseEvent&, fw::Window&, fw::App&) { self->model.mouse_up(); })
                .on_mouse_up_out(fw::MouseButton::Left,
                                 [self](const fw::MouseEvent&, fw::Window&, fw::App&) { self->model.mouse_up(); })
                .on_mouse_move([self](const fw::MouseEvent& e, fw::Window&, fw::App&) {
                  // Moves act only during a drag that a plain click started.
                  if (self->model.selecting()) self->model.mouse_move(e.position.x);
                });
  // Each action gets a new clipboard adapter over the app's clipboard, made per invocation.
  for (auto name : {SELECT_ALL, COPY, CUT, PASTE, UNDO, REDO})
    el.on_action(std::string(name), [self, name](fw::Window&, fw::App& app) {
      AppClipboard clip(app.clipboard());
      self->model.run(name, clip);
    });
  return std::move(el).child(TextElement(self, window));
}

}  // namespace field
