// Input routing: hover, press, click, focus, keys, actions, tooltips, text
// input, and the state kept by element id; entities and window refreshes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "framework/actions.h"
#include "framework/entity.h"
#include "framework/harness.h"
#include "framework/host.h"

using namespace fw;
using fw::harness::TestApp;
using fw::harness::TestWindow;

// Each case gives the text, the modifiers it must yield and the key left over. Going by the cases,
// the four Modifiers flags are control, alt, shift and cmd in that order: "control-space" sets
// only the first and "alt-cmd-h" the second and fourth. "cmd--" shows that a '-' right after a
// separator is read as the key itself.
TEST(Keystroke, ParsesDesignNames) {
  struct Case {
    const char* text;
    Modifiers mods;
    const char* key;
  };
  for (auto c : std::vector<Case>{{"cmd-a", {false, false, false, true}, "a"},
                                  {"cmd-shift-z", {false, false, true, true}, "z"},
                                  {"alt-cmd-h", {false, true, false, true}, "h"},
                                  {"control-space", {true, false, false, false}, "space"},
                                  {"cmd-,", {false, false, false, true}, ","},
                                  {"cmd--", {false, false, false, true}, "-"},
                                  {"enter", {}, "enter"}}) {
    // The result is tested for presence before it is dereferenced, so a failed parse stops the
    // case instead of reading an empty result.
    auto k = Keystroke::parse(c.text);
    ASSERT_TRUE(k) << c.text;
    EXPECT_EQ(k->mods, c.mods) << c.text;
    EXPECT_EQ(k->key, c.key) << c.text;
  }
  // An unknown modifier name and empty text both give no keystroke rather than a partial one.
  EXPECT_FALSE(Keystroke::parse("hyper-a"));
  EXPECT_FALSE(Keystroke::parse(""));
}

namespace {

// Holds one app and one shared log for every test, so a single vector comparison checks both the
// order of the handlers and the click counts they saw.
class Input : public ::testing::Test {
 protected:
  TestApp t;
  std::vector<std::string> log;
  // The returned handler captures the fixture through `this`. Each window here is a local of the
  // test body, so it is destroyed before the fixture and never calls into a dead log.
  MouseFn note(std::string what) {
    return [this, what](const MouseEvent& e, Window&, App&) { log.push_back(what + ":" + std::to_string(e.click_count)); };
  }
};

// Takes the midpoint of the bounds, e.g. origin (50, 0) and size 50 x 50 give (75, 25).
Point centre(Bounds b) { return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}; }

}  // namespace

// Styles are looked up by the element's id, so hover and press state must outlive each re-render
// for the colours to follow the pointer.
TEST_F(Input, HoverAndPressStylesFollowThePointerById) {
  Hsla base = Hsla::rgb(0x0000FF), hover = Hsla::rgb(0x00FF00), pressed = Hsla::rgb(0xFF0000);
  TestWindow w(t.app, {100, 100}, [&](Window&, App&) {
    return div().size_full().child(div().id("box").size(40).bg(base)
                                       .hover([&](Style& s) { s.background = hover; })
                                       .active([&](Style& s) { s.background = pressed; }));
  });
  // Each call to frame() renders anew, so the pixel shows the current state; the mask drops the
  // alpha byte of the ARGB32 pixel.
  auto colour_at = [&](int x, int y) { return w.frame().pixel(x, y) & 0xFFFFFF; };
  EXPECT_EQ(colour_at(20, 20), 0x0000FFu);
  w->mouse_move({20, 20});
  EXPECT_TRUE(w->is_hovered("box"));
  EXPECT_EQ(colour_at(20, 20), 0x00FF00u);
  // While the button is held, the pressed style wins over the hover style, though the pointer is
  // still over the box.
  w->mouse_down({20, 20});
  EXPECT_EQ(colour_at(20, 20), 0xFF0000u);
  w->mouse_up({20, 20});
  // (80, 80) lies outside the 40 x 40 box, so the hover ends and the base colour returns.
  w->mouse_move({80, 80});
  EXPECT_FALSE(w->is_hovered("box"));
  EXPECT_EQ(colour_at(20, 20), 0x0000FFu);
}

TEST_F(Input, ClickNeedsPressAndReleaseOnTheSameElementAndCountsClicks) {
  TestWindow w(t.app, {200, 100}, [&](Window&, App&) {
    // In the flex row, "a" spans x 0 to 50 and "b" spans x 50 to 100.
    return div().flex().size_full().children(div().id("a").size(50).on_click(note("a")),
                                             div().id("b").size(50).on_click(note("b")));
  });
  // Bounds are only known after a frame has laid the elements out.
  w.frame();
  Point a = centre(w.bounds("a")), b = centre(w.bounds("b"));
  w->mouse_down(a);
  w->mouse_up(b);  // dragged off: no click anywhere
  EXPECT_TRUE(log.empty());
  t.loop.advance_seconds(1);
  w->mouse_down(a);
  w->mouse_up(a);
  t.loop.advance_seconds(0.2);
  w->mouse_down(a);
  w->mouse_up(a);
  t.loop.advance_seconds(0.6);  // too late for a double click
  w->mouse_down(a);
  w->mouse_up(a);
  // Of the three clicks, the one 0.2 s after the last counts 2, and the one 0.6 s later starts
  // again at 1.
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2", "a:1"}));
}

// The flag is captured by reference, so each click reads its value at the time of the click.
TEST_F(Input, ClicksBubbleToOuterElementsUntilStopped) {
  bool stop = false;
  TestWindow w(t.app, {100, 100}, [&](Window&, App&) {
    return div().id("outer").size_full().on_click(note("outer")).child(
        div().id("inner").size(40).on_click([&](const MouseEvent& e, Window& win, App& app) {
          note("inner")(e, win, app);
          if (stop) win.stop_propagation();
        }));
  });
  // Without a stop, the inner handler runs first and the click then reaches the outer one.
  w.click("inner");
  stop = true;
  w.click("inner");
  EXPECT_EQ(log, (std::vector<std::string>{"inner:1", "outer:1", "inner:1"}));
}

// Once the left button goes down on "field", moves are reported to it anywhere in the window, with
// `inside` telling which side the pointer is on. The release over "other" fires only the
// out-of-element listener.
TEST_F(Input, ReleaseListenersInsideAndOutsideAndMovesEverywhere) {
  TestWindow w(t.app, {200, 100}, [&](Window&, App&) {
    return div().flex().size_full().children(
        div().id("field").size(50)
            .on_mouse_down(MouseButton::Left, note("down"))
            .on_mouse_up(MouseButton::Left, note("up"))
            .on_mouse_up_out(MouseButton::Left, note("up_out"))
            .on_mouse_move([&](const MouseEvent& e, Window&, App&) { log.push_back(e.inside ? "in" : "out"); }),
        div().id("other").size(50));
  });
  w.frame();
  w->mouse_down(centre(w.bounds("field")));
  w->mouse_move(centre(w.bounds("other")));
  w->mouse_up(centre(w.bounds("other")));
  w->mouse_move(centre(w.bounds("field")));
  // Nothing is logged for this press because the press listener is bound to the left button.
  w->mouse_down(centre(w.bounds("field")), MouseButton::Right);  // other buttons are not left listeners
  EXPECT_EQ(log, (std::vector<std::string>{"down:1", "out", "up_out:1", "in"}));
}

// A key handler returns true when it has handled the key, which stops the bubbling. A keystroke
// bound to an action runs that action instead of the key handlers. "cmd-a" is bound only inside
// the "Text" key context, while "cmd-q" is bound everywhere.
TEST_F(Input, KeysBubbleFromTheFocusedElementAndActionsFollowBindings) {
  FocusHandle field, other;
  bind_key(t.app, "cmd-a", "text::SelectAll", "Text");
  bind_key(t.app, "cmd-q", "app::Quit");
  on_global_action(t.app, "app::Quit", [&](App&) { log.push_back("quit"); });
  TestWindow w(t.app, {200, 100}, [&](Window&, App&) {
    return div().id("root").flex().size_full()
        .on_key_down([&](const KeyEvent& e, Window&, App&) {
          log.push_back("root " + e.keystroke.text());
          return e.keystroke.key == "escape";
        })
        .children(div().id("field").size(50).key_context("Text").track_focus(field)
                      .on_action("text::SelectAll", [&](Window&, App&) { log.push_back("select all"); })
                      .on_key_down([&](const KeyEvent& e, Window&, App&) {
                        log.push_back("field " + e.keystroke.text());
                        return e.keystroke.key == "left";
                      }),
                  div().id("other").size(50).track_focus(other));
  });
  w.click("field");  // a press focuses the element that tracks the handle
  EXPECT_TRUE(w->is_focused(field));
  // "field" returns true only for "left", so it alone logs this key.
  EXPECT_TRUE(w->key_down("left"));
  // "field" declines escape, so the key bubbles on to "root", which takes it.
  EXPECT_TRUE(w->key_down("escape"));
  // Neither handler takes "enter", so key_down reports it unhandled.
  EXPECT_FALSE(w->key_down("enter"));
  // "field" has the "Text" context, so the action runs and neither key handler logs "cmd-a".
  EXPECT_TRUE(w->key_down("cmd-a"));
  EXPECT_TRUE(w->key_down("cmd-q"));
  w.click("other");
  // Here the key falls through to "root" as a plain key, and "root" returns false for it.
  EXPECT_FALSE(w->key_down("cmd-a"));  // outside the "Text" context
  EXPECT_EQ(log, (std::vector<std::string>{"field left", "field escape", "root escape", "field enter", "root enter",
                                           "select all", "quit", "root cmd-a"}));
}

// The tooltip view is built after a delay of more than 0.4 s and at most 0.6 s. Its layout, read
// through tooltip(), exists only after the next frame.
TEST_F(Input, TooltipShowsAfterTheDelayAndHidesOnLeaveOrPress) {
  TestWindow w(t.app, {300, 200}, [&](Window&, App&) {
    return div().size_full().child(div().id("tipped").size(50).tooltip([](Window&, App&) {
      return std::make_shared<FnView>([](Window&, App&) { return div().id("tip").p(4).child("Hello"); });
    }));
  });
  w.hover("tipped");
  t.loop.advance_seconds(0.4);
  EXPECT_EQ(w->tooltip_view(), nullptr);
  t.loop.advance_seconds(0.2);
  ASSERT_NE(w->tooltip_view(), nullptr);
  w.frame();
  ASSERT_NE(w->tooltip(), nullptr);
  // The width must exceed the 4 px padding on each side, so the tooltip has laid out its text.
  EXPECT_GT(w->tooltip()->bounds.size.width, 8);
  // The top must lie at least 20 below y 25, with 0.01 allowed for float rounding.
  EXPECT_GE(w->tooltip()->bounds.top(), 25 + 20 - 0.01);  // below the pointer
  w->mouse_move({200, 150});
  EXPECT_EQ(w->tooltip_view(), nullptr);
  w.hover("tipped");
  // A press hides the tooltip and it stays hidden: one second later, well past the delay, it has
  // not come back.
  w->mouse_down(w->mouse_position());
  t.loop.advance_seconds(1);
  EXPECT_EQ(w->tooltip_view(), nullptr);
}

namespace {
// Only the replacement of text does anything: it appends what was committed. Every query answers
// with nothing, which is enough for tests that only check what text arrived.
struct Recorder final : InputHandler {
  std::string text;
  std::optional<std::pair<std::string, Range16>> text_for_range(Range16) override { return std::nullopt; }
  std::optional<std::pair<Range16, bool>> selected_range() override { return std::nullopt; }
  std::optional<Range16> marked_range() override { return std::nullopt; }
  void unmark() override {}
  void replace_text_in_range(std::optional<Range16>, const std::string& t) override { text += t; }
  void replace_and_mark_text_in_range(std::optional<Range16>, const std::string&, std::optional<Range16>) override {}
  std::optional<Bounds> bounds_for_range(Range16) override { return std::nullopt; }
  std::optional<size_t> character_index_for_point(Point) override { return std::nullopt; }
};
}  // namespace

// The handler is installed only when the canvas paints, so each change of focus needs a frame
// before text input follows it.
TEST_F(Input, TextInputReachesTheHandlerOfTheFocusedElementOnly) {
  FocusHandle field;
  auto handler = std::make_shared<Recorder>();
  TestWindow w(t.app, {200, 100}, [&](Window&, App&) {
    return div().flex().size_full().children(
        div().id("field").size(50).track_focus(field).child(
            canvas([&](Bounds, Window& win, App&) { win.handle_input(field, handler); }).size_full()),
        div().id("elsewhere").size(50));
  });
  w.frame();
  // Nothing has focus yet, so this text is dropped.
  w->text_input("no");
  w.click("field");
  w.frame();
  w->text_input("yes");
  EXPECT_EQ(handler->text, "yes");
  // After the blur, the frame stops installing the handler, so this later text is dropped as well.
  w->blur();
  w.frame();
  w->text_input("no");
  EXPECT_EQ(handler->text, "yes");
}

// A frame for part of the window (after `repaint`): what lies wholly outside
// the part paints nothing, nothing is drawn outside it, and the focused
// element's text input stays even though its canvas was not painted.
TEST_F(Input, APartialFramePaintsOnlyItsPartAndKeepsTheTextInput) {
  FocusHandle field;
  auto handler = std::make_shared<Recorder>();
  int top = 0, bottom = 0;
  // "field" covers y 0 to 100 and the red "bottom" covers y 100 to 200.
  TestWindow w(t.app, {100, 200}, [&](Window&, App&) {
    return div().flex_col().size_full().children(
        div().id("field").h(100).w_full().track_focus(field).child(canvas([&](Bounds, Window& win, App&) {
          ++top;
          win.handle_input(field, handler);
        }).size_full()),
        div().id("bottom").h(100).w_full().bg(Hsla::rgb(0xFF0000)).child(
            canvas([&](Bounds, Window&, App&) { ++bottom; }).size_full()));
  });
  w.click("field");
  w.frame();
  int top_before = top, bottom_before = bottom;
  // The image starts white, so any pixel outside the drawn part must stay white.
  QImage img(100, 200, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    // The part, y 120 to 160, lies wholly inside "bottom", so only that canvas paints.
    w->draw(p, Bounds{{0, 120}, {100, 40}});
  }
  EXPECT_EQ(top, top_before);
  EXPECT_EQ(bottom, bottom_before + 1);
  EXPECT_EQ(img.pixel(50, 140) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(img.pixel(50, 110) & 0xFFFFFF, 0xFFFFFFu);  // the red box, outside the part
  EXPECT_EQ(img.pixel(50, 170) & 0xFFFFFF, 0xFFFFFFu);
  // The handler installed by the earlier full frame is still the target, though this frame did not
  // paint its canvas.
  w->text_input("kept");
  EXPECT_EQ(handler->text, "kept");
}

// A full frame skips what is scrolled out of view; the focused field still
// takes what is typed, until the focus moves on.
TEST_F(Input, TypingReachesAFocusedFieldScrolledOutOfView) {
  FocusHandle field, other;
  auto handler = std::make_shared<Recorder>();
  // The scroller is 100 tall and holds 440 of content, so it can scroll 200 down.
  TestWindow w(t.app, {100, 100}, [&](Window&, App&) {
    return div().id("scroller").size_full().scroll_y().children(
        div().id("field").h(40).w_full().track_focus(field).child(
            canvas([&](Bounds, Window& win, App&) { win.handle_input(field, handler); }).size_full()),
        div().id("other").h(400).w_full().track_focus(other));
  });
  w.click("field");
  w.frame();
  // Scrolling 200 moves the 40-tall field to y -200 through -160, wholly above the view.
  w->scroll({50, 50}, {0, 200});
  w.frame();
  ASSERT_LT(w.bounds("field").bottom(), 0);
  w->text_input("kept");
  EXPECT_EQ(handler->text, "kept");
  // Moving the focus to "other" and drawing a frame stops the input from reaching the old field.
  w->focus(other);
  w.frame();
  w->text_input("no");
  EXPECT_EQ(handler->text, "kept");
}

// The state under "counter" starts as a zero int and is kept while an element with that id is
// rendered. Renders happen only on the first frame and after a refresh, four in all.
TEST_F(Input, StateByIdSurvivesRendersAndEndsWithItsElement) {
  bool shown = true;
  int renders = 0;
  TestWindow w(t.app, {100, 100}, [&](Window& win, App&) {
    ++renders;
    if (!shown) return div();
    int& count = win.state<int>("counter");
    ++count;
    return div().child(div().id("counter").child(std::to_string(count)));
  });
  w.frame();
  w->refresh();
  w.frame();
  EXPECT_EQ(w->state<int>("counter"), 2);
  shown = false;
  // This render drops the "counter" element, which ends its state.
  w->refresh();
  w.frame();
  shown = true;
  w->refresh();
  w.frame();
  // The state began again from zero, so a single increment gives 1.
  EXPECT_EQ(w->state<int>("counter"), 1);
  EXPECT_EQ(renders, 4);
}

// A window that asks for an animation frame is not due again until 1/60 s has passed.
// refresh_windows marks every window as needing a frame, including one that asked for nothing.
TEST_F(Input, AnimationFramesAndRedrawEveryWindow) {
  TestWindow a(t.app, {50, 50}, [](Window& w, App&) {
    w.request_animation_frame();
    return div();
  });
  TestWindow b(t.app, {50, 50}, [](Window&, App&) { return div(); });
  a.frame();
  b.frame();
  EXPECT_FALSE(a->needs_frame());
  t.loop.advance_seconds(1.0 / 60);
  EXPECT_TRUE(a->needs_frame());
  EXPECT_FALSE(b->needs_frame());
  t.app.refresh_windows();
  EXPECT_TRUE(b->needs_frame());
}

// update changes the value and notifies its observers once; emit_event reaches only the
// subscribers for that event type.
TEST(Entity, NotifiesObserversEmitsEventsAndWeakHandlesLapse) {
  struct Edited {
    int n;
  };
  auto e = Entity<std::string>::make("a");
  int notified = 0, edited = 0;
  auto s1 = e.observe([&] { ++notified; });
  auto s2 = e.subscribe<Edited>([&](const Edited& ev) { edited += ev.n; });
  e.update([](std::string& s) { s += "b"; });
  e.emit_event(Edited{3});
  EXPECT_EQ(*e, "ab");
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(edited, 3);
  // Dropping the subscription stops notifications, so this notify reaches no one.
  s1.reset();
  e.notify();
  EXPECT_EQ(notified, 1);
  auto weak = e.weak();
  EXPECT_TRUE(weak.upgrade());
  // `e` is the last strong handle, so emptying it ends the entity and the weak handle can no
  // longer be upgraded.
  e = {};
  EXPECT_FALSE(weak.upgrade());
  s2.reset();  // dropping after the entity is gone is safe
}

// A new window opens within the screen's available area with its frame:
// shrunk to fit down to its minimum size, or below it where the area is
// smaller, and centred.
TEST(HostWindow, ANewWindowFitsTheAvailableAreaWithItsFrame) {
  // The frame extents are left, top, right and bottom. The frame is taken out of the area first
  // and the window is centred in what is left. In the last case the inner area is 1276 x 774 at
  // (2, 24), so x = 2 + (1276 − 1000) / 2 = 140 and y = 24 + (774 − 706) / 2 = 58.
  struct Case {
    Bounds area;
    Size size, min;
    FrameExtents frame;
    Fit fit;
  };
  // With a 24 px panel, an 800 x 488 area minus this frame leaves 796 x 462, as the third case
  // expects.
  const FrameExtents none, icewm{2, 24, 2, 2};
  for (const Case& c : std::vector<Case>{
           {{{0, 0}, {1920, 1050}}, {1000, 705}, {760, 505}, none, {{{460, 172.5f}, {1000, 705}}, {760, 505}}},
           // 1600 × 1000 at 2x above a 24 px panel: the minimum gives way.
           {{{0, 0}, {800, 488}}, {1000, 706}, {760, 506}, none, {{{0, 0}, {800, 488}}, {760, 488}}},
           {{{0, 0}, {800, 488}}, {1000, 706}, {760, 506}, icewm, {{{2, 24}, {796, 462}}, {760, 462}}},
           {{{0, 24}, {900, 600}}, {1000, 705}, {760, 505}, icewm, {{{2, 48}, {896, 574}}, {760, 505}}},
           {{{1920, 0}, {700, 400}}, {1000, 705}, {760, 505}, none, {{{1920, 0}, {700, 400}}, {700, 400}}},
           {{{0, 0}, {1280, 800}}, {1000, 706}, {760, 506}, icewm, {{{140, 58}, {1000, 706}}, {760, 506}}},
       }) {
    Fit fit = fit_window(c.area, c.size, c.min, c.frame);
    // Where the area is smaller than the minimum, the expected Fit lowers its minimum to the
    // area's size, e.g. 760 x 488 in the second case.
    EXPECT_EQ(fit, c.fit) << c.area.size.width << "x" << c.area.size.height << " frame top " << c.frame.top;
    // The frame lies within the area.
    EXPECT_GE(fit.placed.left() - c.frame.left, c.area.left());
    EXPECT_GE(fit.placed.top() - c.frame.top, c.area.top());
    EXPECT_LE(fit.placed.right() + c.frame.right, c.area.right());
    EXPECT_LE(fit.placed.bottom() + c.frame.bottom, c.area.bottom());
  }
}

// Qt's Control reads as "cmd", Meta as "control" and Alt as "alt". Modifier names come out in a
// fixed order, as in "shift-cmd-z" and "control-cmd-space".
TEST(HostWindow, OpensClosesAndMapsQtKeysAndInputMethodText) {
  TestApp t;
  FocusHandle field;
  auto handler = std::make_shared<Recorder>();
  std::vector<std::string> keys;
  int closed = 0;
  // The hook is held for the whole test, so the close is still counted when it happens.
  auto hook = on_window_closed(t.app, [&](App&) { ++closed; });
  WindowOptions options;
  options.size = {200, 100};
  Window* w = open_window(t.app, options, [&](Window&, App&) {
    return std::make_shared<FnView>([&](Window&, App&) {
      return div().size_full().track_focus(field)
          .on_key_down([&](const KeyEvent& e, Window&, App&) {
            keys.push_back(e.keystroke.text());
            return true;
          })
          .child(canvas([&](Bounds, Window& win, App&) { win.handle_input(field, handler); }).size_full());
    });
  });
  ASSERT_EQ(windows(t.app), std::vector<Window*>{w});
  QWindow* widget = harness::shown_window();
  ASSERT_NE(widget, nullptr);
  w->focus(field);
  harness::grab(widget);  // paints a frame, which installs the text input
  for (auto [key, mods] : std::vector<std::pair<int, Qt::KeyboardModifiers>>{
           {Qt::Key_A, Qt::ControlModifier},
           {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
           {Qt::Key_Left, Qt::AltModifier},
           {Qt::Key_Space, Qt::MetaModifier | Qt::ControlModifier},
           {Qt::Key_Backspace, Qt::NoModifier}}) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(widget, &press);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"cmd-a", "shift-cmd-z", "alt-left", "control-cmd-space", "backspace"}));
  QInputMethodEvent commit;
  commit.setCommitString("é");
  QCoreApplication::sendEvent(widget, &commit);
  EXPECT_EQ(handler->text, "é");
  // The close is posted, so the window leaves the list only once the posted tasks have run.
  w->close();
  t.loop.run_posted();
  EXPECT_TRUE(windows(t.app).empty());
  EXPECT_EQ(closed, 1);
}

// A pop-up is a window of its own kind (no taskbar entry, no frame); it
// closes on Escape its view leaves alone and on a press outside it, while
// presses inside and other keys reach the view.
TEST(HostWindow, APopupClosesOnEscapeAndOnAPressOutside) {
  TestApp t;
  FocusHandle field;
  int presses = 0;
  bool take_escape = false;
  WindowOptions options;
  options.size = {200, 100};
  options.popup = true;
  // Each opening paints a first frame and then focuses the field, so keys reach the view's
  // handler.
  auto open = [&] {
    Window* w = open_window(t.app, options, [&](Window&, App&) {
      return std::make_shared<FnView>([&](Window&, App&) {
        return div().size_full().track_focus(field)
            .on_mouse_down(MouseButton::Left, [&](const MouseEvent&, Window&, App&) { ++presses; })
            .on_key_down([&](const KeyEvent& e, Window&, App&) { return take_escape && e.keystroke.key == "escape"; });
      });
    });
    QWindow* widget = harness::shown_window();
    harness::grab(widget);
    w->focus(field);
    return widget;
  };
  auto press = [](QWindow* widget, QPointF at) {
    QMouseEvent e(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &e);
  };
  auto key = [](QWindow* widget, int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &e);
  };
  QWindow* widget = open();
  EXPECT_EQ(widget->type(), Qt::Popup);
  press(widget, {50, 50});
  // A key other than Escape leaves the pop-up open.
  key(widget, Qt::Key_A);
  t.loop.run_posted();
  EXPECT_EQ(presses, 1);
  ASSERT_EQ(windows(t.app).size(), 1u);
  take_escape = true;  // a view that uses Escape keeps its window
  key(widget, Qt::Key_Escape);
  t.loop.run_posted();
  ASSERT_EQ(windows(t.app).size(), 1u);
  take_escape = false;
  // Now the view declines Escape, so the pop-up closes once the posted tasks run.
  key(widget, Qt::Key_Escape);
  t.loop.run_posted();
  EXPECT_TRUE(windows(t.app).empty());

  widget = open();
  // x 250 is outside the 200-wide pop-up. The press closes it without reaching the view, so the
  // count of presses stays 1.
  press(widget, {250, 50});
  t.loop.run_posted();
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(windows(t.app).empty());
}

// An inert subtree: no click, press or key reaches it and nothing shows a
// pointer; scrolling still does; the innermost controls are dimmed, a row
// around another control is not.
TEST_F(Input, AnInertSubtreeTakesNoInputButScrolls) {
  // Clicks on "button" and on "row" skip both inert handlers and bubble to "outer". A click on
  // "live" reaches "live" and then "outer".
  std::vector<std::string> scrolled;
  TestWindow w(t.app, {200, 100}, [&](Window&, App&) {
    auto inside = div().id("row").flex().size(100).cursor_pointer().on_click(note("row"))
                      .on_scroll([&](const ScrollEvent&, Window&, App&) { scrolled.push_back("row"); })
                      .children(div().id("button").size(40).on_click(note("button"))
                                    .on_mouse_down(MouseButton::Left, note("down"))
                                    .hover([](Style& s) { s.background = Hsla::rgb(0xFF0000); }));
    // inert changes the subtree in place before it is moved into the tree.
    inert(inside);
    return div().id("outer").flex().size_full().on_click(note("outer")).children(
        std::move(inside), div().id("live").size(40).on_click(note("live")));
  });
  for (const char* id : {"button", "row", "live"}) {
    w.click(id);
    t.loop.advance_seconds(1);  // each a single click
  }
  EXPECT_EQ(log, (std::vector<std::string>{"outer:1", "outer:1", "live:1", "outer:1"}));
  w->scroll(centre(w.bounds("row")), {0, 10});
  EXPECT_EQ(scrolled, std::vector<std::string>{"row"});
  // "button" is an innermost control, so it is dimmed to 0.45. "row" holds another control, so it
  // keeps full opacity and loses its pointer cursor.
  EXPECT_EQ(w->find("button")->style.opacity, 0.45f);
  EXPECT_EQ(w->find("row")->style.opacity, 1.0f);
  EXPECT_EQ(w->find("row")->style.cursor, Cursor::Default);
}
