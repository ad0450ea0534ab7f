// The kit's controls.
#include "kit/ui.h"

#include "framework/window.h"

namespace ui {

// The shared button frame: 30 high, at least 30 wide, with a 1-px border in `border`; callers add
// fill and hover.
Element btn_base(fw::ElementId id, const Theme& t) {
  return fw::div()
      .id(std::move(id))
      .h(30)
      .min_w(30)
      .px(8)
      .flex()
      .content_center()
      .gap(0.25f * fw::REM)
      .rounded(9)
      .border(1)
      .border_color(t.border)
      .text_size(12);
}

Element ghost_btn(fw::ElementId id, const Theme& t) {
  Hsla hover = t.hover;
  return btn_base(std::move(id), t).bg(t.card).hover([hover](fw::Style& s) { s.background = hover; });
}

// A selected segment gets the card fill, `fg` text and weight 500 and no hover; an unselected one
// gets `muted` text and a faint hover fill.
Element seg_btn(fw::ElementId id, bool selected, std::string label, const Theme& t) {
  // Segments share a short row widest first: a short label stays whole while
  // a long one is cut.
  auto e = fw::div().id(std::move(id)).py(4).px(10).rounded(7).text_size(12).min_w(0).shrink_fair();
  if (selected) {
    e.bg(t.card).text_color(t.fg).weight(500);
  } else {
    Hsla hover = t.fg.opacity(0.06f);
    e.text_color(t.muted).hover([hover](fw::Style& s) { s.background = hover; });
  }
  // The inner box's zero minimum width lets truncation cut the label once the row runs short.
  return std::move(e).child(fw::div().min_w(0).truncate().child(std::move(label)));
}

Element check(bool checked, const Theme& t) {
  auto e = fw::div().size(14).flex_none().flex().content_center().rounded(4).border(1);
  // Unchecked is an empty bordered box; checked fills with `ink` and draws the check in the
  // background colour.
  if (!checked) return std::move(e).border_color(t.border_strong);
  return std::move(e).border_color(t.ink).bg(t.ink).child(theme::icon("check", t.bg, 10));
}

Element toggle(fw::ElementId id, std::string label, bool checked, FlagFn on_change, const Theme& t) {
  return fw::div()
      .id(std::move(id))
      .flex()
      .items_center()
      .gap(0.5f * fw::REM)
      .cursor_pointer()
      .on_click([checked, f = std::move(on_change)](const fw::MouseEvent&, fw::Window& w, fw::App& a) {
        // The click reports the opposite of the value this element was built with; the caller
        // keeps the state and must render again to show it.
        f(!checked, w, a);
      })
      .children(check(checked, t), std::move(label));
}

namespace {

Element stepper(fw::ElementId id, int step, float size, float icon, const Theme& t) {
  return ghost_btn(std::move(id), t)
      .h(size)
      .min_w(size)
      .child(theme::icon(step < 0 ? "caret-left" : "caret-right", t.muted, icon));
}

}  // namespace

// The two buttons take the ids {base, -1} and {base, 1} and pass their step to `on_step`.
Element spin(const std::string& base, std::string label, std::string value, StepFn on_step, const Theme& t) {
  auto button = [&](int step) {
    return stepper({base, step}, step, 24, 11, t)
        .on_click([step, on_step](const fw::MouseEvent&, fw::Window& w, fw::App& a) { on_step(step, w, a); });
  };
  return fw::div().flex().items_center().gap(0.25f * fw::REM).children(
      fw::div().w(130).text_color(t.muted).child(std::move(label)), button(-1),
      fw::div().min_w(110).text_center().truncate().child(std::move(value)), button(1));
}

// `page` counts from zero but shows from one; at page 2 of 3 the label reads "3/3" and the next
// button is dimmed with no click. A count of 0 disables both buttons.
Element pager(const std::string& base, size_t page, size_t count, const std::function<fw::MouseFn(int)>& listener,
              const Theme& t) {
  auto button = [&](int index, bool enabled) {
    int step = index == 0 ? -1 : 1;
    auto b = stepper({base, index}, step, 22, 10, t).px(4);
    if (!enabled) return std::move(b).opacity(0.4f);
    return std::move(b).on_click(listener(step));
  };
  return fw::div().flex().flex_none().items_center().gap(0.25f * fw::REM).children(
      button(0, page > 0),
      fw::div().min_w(30).text_center().text_size(11).text_color(t.muted).child(
          std::to_string(page + 1) + "/" + std::to_string(count)),
      button(1, page + 1 < count));
}

Element switch_(bool on, const Theme& t) {
  // The off track's opacity depends on whether the palette's background is dark; when on, the knob
  // sits at the track's end.
  Hsla off = t.fg.opacity(t.bg.l < 0.5f ? 0.16f : 0.10f);
  auto knob = fw::div().size(16).rounded_full().bg(on ? t.bg : fw::white()).shadow({fw::black().opacity(0.3f), 0, 0.5f, 1.5f, 0});
  auto track = fw::div().w(32).h(18).flex_none().flex().p(1).rounded_full().bg(on ? t.ink : off);
  if (on) track.justify_end();
  return std::move(track).child(std::move(knob));
}

Element field(const std::shared_ptr<field::FieldView>& view, fw::Window& window, fw::App& app, const Theme& t) {
  // The field's border switches to `ink` while its focus handle holds the window's focus.
  bool focused = window.is_focused(view->focus_handle);
  return fw::div()
      .h(30)
      .px(10)
      .flex()
      .items_center()
      .rounded(9)
      .border(1)
      .border_color(focused ? t.ink : t.border)
      .bg(t.card)
      .text_size(12)
      .child(view->render(window, app));
}

}  // namespace ui
