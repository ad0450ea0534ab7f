// The text field's drawing and platform text input on a laid-out window:
// placeholder and caret, scrolling the caret into sight, the caret's height,
// input-method composition, the input client's geometry, and offsets from
// outside (old layouts, input-method ranges) kept on character boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "framework/harness.h"
#include "framework/text.h"
#include "kit_app.h"
#include "kit/theme.h"
#include "kit/ui.h"

using namespace fw;
using fw::harness::TestApp;
using fw::harness::TestWindow;

namespace {

struct FieldFixture : KitApp {
  FieldFixture() { view->model.on_edited = [this](field::Edited) { ++edits; }; }
  std::shared_ptr<field::FieldView> view = std::make_shared<field::FieldView>("Search apps", 40);
  int edits = 0;
  float width = 140;
  TestWindow w{t.app, {300, 60}, [this](Window& win, App& app) {
                 theme::Theme th = theme::Theme::of(win);
                 return div().size_full().p(10).bg(th.bg).child(
                     div().w(width).child(ui::field(view, win, app, th).id("box")));
               }};
  field::TextField& m() { return view->model; }
  Bounds text_bounds() {
    auto b = *m().last_bounds;
    return {{b.x, b.y}, {b.width, b.height}};
  }
  void focus() {
    w.click("box");
    w.frame();
  }
  void type(const std::string& s) {
    for (char c : s) w->text_input(std::string(1, c));
    w.frame();
  }
};

uint32_t rgb(QRgb p) { return p & 0xFFFFFF; }

}  // namespace

TEST_F(FieldFixture, EmptyFieldShowsPlaceholderAndCaretAtItsLeftEdge) {
  w.frame();
  ASSERT_TRUE(m().last_bounds);
  EXPECT_EQ(w->input_handler(), nullptr);  // not focused: no text-input client
  focus();
  ASSERT_NE(w->input_handler(), nullptr);
  Bounds b = text_bounds();
  field::Painted p = view->prepare(b, w.window());
  ASSERT_TRUE(p.caret);
  EXPECT_FLOAT_EQ(p.caret->left(), b.left());
  EXPECT_FALSE(p.selection);
  EXPECT_EQ(p.line->text(), "Search apps");
  EXPECT_EQ(p.colour, theme::Theme::of(w.window()).faint);
  // The caret column is drawn in ink; the placeholder shows to its right.
  QImage img = w.frame();
  theme::Theme th = theme::Theme::of(w.window());
  int cx = static_cast<int>(b.left()), cy = static_cast<int>(b.top() + b.size.height / 2);
  EXPECT_EQ(rgb(img.pixel(cx, cy)), rgb(th.ink.argb()));
}

TEST_F(FieldFixture, CaretAndSelectionAreAtMost16HighAndCentred) {
  focus();
  type("abc");
  Bounds b = text_bounds();
  ASSERT_GT(b.size.height, 16);
  field::Painted p = view->prepare(b, w.window());
  ASSERT_TRUE(p.caret);
  EXPECT_FLOAT_EQ(p.caret->size.height, 16);
  EXPECT_FLOAT_EQ(p.caret->top(), b.top() + (b.size.height - 16) / 2);
  EXPECT_FLOAT_EQ(p.caret->size.width, 1.5f);
  m().select({0, 2});
  p = view->prepare(b, w.window());
  ASSERT_TRUE(p.selection);
  EXPECT_FALSE(p.caret);
  EXPECT_FLOAT_EQ(p.selection->size.height, 16);
  EXPECT_FLOAT_EQ(p.selection->left(), b.left() + p.line->x_for_index(0));
  EXPECT_FLOAT_EQ(p.selection->right(), b.left() + p.line->x_for_index(2));
}

TEST_F(FieldFixture, TypingPastTheRightEdgeScrollsTheCaretIntoSightAndBack) {
  focus();
  type("the quick brown fox jumps over");
  Bounds b = text_bounds();
  float line = m().last_layout->width;
  ASSERT_GT(line, b.size.width);
  // The 1.5 px caret ends exactly at the right edge.
  EXPECT_FLOAT_EQ(m().scroll, line - b.size.width + 1.5f);
  EXPECT_FLOAT_EQ(m().last_layout->x_of(m().caret()) - m().scroll + 1.5f, b.size.width);
  EXPECT_TRUE(w->key_down("home"));
  w.frame();
  EXPECT_EQ(m().scroll, 0);
  // From the end, deleting backwards never leaves more than 1.5 px free at the right.
  EXPECT_TRUE(w->key_down("end"));
  w.frame();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w->key_down("left"));
  w.frame();
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(w->key_down("delete"));
    w.frame();
    float free = b.size.width - (m().last_layout->width - m().scroll);
    EXPECT_LE(free, 1.5f + 1e-3f) << i;
    EXPECT_GE(m().scroll, 0);
  }
}

TEST_F(FieldFixture, CompositionIsUnderlinedWithoutEditsAndCommitsAsOneUndoEntry) {
  focus();
  type("ab");
  int before = edits;
  InputHandler* in = w->input_handler();
  ASSERT_NE(in, nullptr);
  in->replace_and_mark_text_in_range(std::nullopt, "ka", std::nullopt);
  w.frame();
  EXPECT_EQ(m().content(), "abka");
  in = w->input_handler();
  EXPECT_EQ(in->marked_range(), (Range16{2, 4}));
  EXPECT_EQ(edits, before);
  in = w->input_handler();
  in->replace_text_in_range(std::nullopt, "\u304b");
  EXPECT_EQ(edits, before + 1);
  EXPECT_EQ(m().content(), "ab\u304b");
  EXPECT_FALSE(m().marked());
  m().undo();
  EXPECT_EQ(m().content(), "abka");  // the saved state holds the uncommitted text
}

TEST_F(FieldFixture, InputClientGeometryFollowsTheLastPaint) {
  EXPECT_FALSE(m().bounds_for_range({0, 1}, {0, 0, 100, 20}));  // never painted
  focus();
  type("hello");
  InputHandler* in = w->input_handler();
  Bounds b = text_bounds();
  auto r = in->bounds_for_range({1, 3});
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->left(), b.left() + m().last_layout->x_of(1));
  EXPECT_FLOAT_EQ(r->right(), b.left() + m().last_layout->x_of(3));
  EXPECT_EQ(r->top(), b.top());
  EXPECT_EQ(r->size.height, b.size.height);
  EXPECT_FALSE(in->character_index_for_point({b.right() + 5, b.top() + 2}));
  EXPECT_FALSE(in->character_index_for_point({b.left() + 2, b.bottom() + 1}));
  auto i = in->character_index_for_point({b.left() + m().last_layout->x_of(4) + 0.2f, b.top() + 2});
  EXPECT_EQ(i, 4u);
}

TEST_F(FieldFixture, OffsetsFromOutsideAreClampedAndSnapped) {
  focus();
  type("abcd");
  InputHandler* in = w->input_handler();
  // Input-method ranges past the end or inside a surrogate pair.
  in->replace_text_in_range(Range16{40, 90}, "!");
  EXPECT_EQ(m().content(), "abcd!");
  w.frame();
  in = w->input_handler();
  in->replace_text_in_range(Range16{5, 5}, "\U0001F600");  // 2 UTF-16 units
  w.frame();
  in = w->input_handler();
  in->replace_text_in_range(Range16{6, 7}, "x");  // inside the pair: snapped to a boundary, the pair kept whole
  EXPECT_EQ(m().content(), "abcd!\U0001F600x");
  auto text = in->text_for_range({2, 1000});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->first, "cd!\U0001F600x");
  EXPECT_EQ(text->second, (Range16{2, 8}));
  // A click mapped through a layout older than the content.
  w.frame();
  Bounds b = text_bounds();
  float x_of_3 = b.left() + m().last_layout->x_of(3) - m().scroll;
  m().set_text("\u00e9\u00e9");  // 4 bytes, boundaries 0, 2, 4; no repaint
  w->mouse_down({x_of_3, b.top() + 4});
  w->mouse_up({x_of_3, b.top() + 4});
  EXPECT_EQ(m().caret(), 2u);
  float far = b.right() - 1;
  w->mouse_down({far, b.top() + 4}, MouseButton::Left, {}, 1);
  w->mouse_up({far, b.top() + 4});
  EXPECT_EQ(m().caret(), 4u);
}

TEST_F(FieldFixture, PointerAndActionsReachTheFocusedFieldOnly) {
  EXPECT_FALSE(w->dispatch_action("text::SelectAll") && m().selection() != field::Range{});
  focus();
  type("one two");
  Bounds b = text_bounds();
  auto x = [&](size_t i) { return b.left() + m().last_layout->x_of(i) - m().scroll; };
  float y = b.top() + b.size.height / 2;
  // Press at 1, drag to 5: selection 1..5.
  w->mouse_down({x(1), y}, MouseButton::Left, {}, 1);
  w->mouse_move({x(5), y});
  w->mouse_up({x(5), y});
  EXPECT_EQ(m().selection(), (field::Range{1, 5}));
  EXPECT_TRUE(w->dispatch_action("text::Copy"));
  EXPECT_EQ(t.app.clipboard().read_text(), "ne t");
  EXPECT_TRUE(w->dispatch_action("text::SelectAll"));
  EXPECT_EQ(m().selection(), (field::Range{0, 7}));
  EXPECT_TRUE(w->dispatch_action("text::Cut"));
  EXPECT_EQ(m().content(), "");
  EXPECT_TRUE(w->dispatch_action("text::Undo"));
  EXPECT_EQ(m().content(), "one two");
  // Enter is left to the owner; moving focus away hides the caret.
  EXPECT_FALSE(w->key_down("enter"));
  w->blur();
  w.frame();
  EXPECT_EQ(w->input_handler(), nullptr);
}

TEST_F(FieldFixture, CompositionUnderlineLiesUnderTheMarkedText) {
  // "caf" then "é" committed, and "caf" with "é" being composed: below the
  // letters, the frames differ only under the é, along its whole width.
  for (float scale : {1.f, 2.f}) {
    SCOPED_TRACE(scale);
    focus();
    m().set_text("");
    type("caf");
    w->input_handler()->replace_text_in_range(std::nullopt, "\u00e9");
    w->blur();  // no caret in either frame
    QImage plain = w.frame(scale);
    focus();
    m().set_text("");
    type("caf");
    w->input_handler()->replace_and_mark_text_in_range(std::nullopt, "\u00e9", std::nullopt);
    w->blur();
    QImage marked = w.frame(scale);
    Bounds b = text_bounds();
    auto dev = [&](float v) { return static_cast<int>(std::floor(v * scale)); };
    int x3 = dev(b.left() + m().last_layout->x_of(3)), x5 = dev(b.left() + m().last_layout->x_of(5));
    uint32_t paper = rgb(plain.pixel(dev(b.left()), dev(b.top()) + 1));
    int lowest = 0;  // the lowest row of the letters' ink
    for (int y = dev(b.top()); y < dev(b.bottom()); ++y)
      for (int x = dev(b.left()); x < x3; ++x)
        if (rgb(plain.pixel(x, y)) != paper) lowest = std::max(lowest, y);
    std::set<int> columns;
    for (int y = lowest + 1; y < dev(b.bottom()); ++y)
      for (int x = 0; x < plain.width(); ++x)
        if (plain.pixel(x, y) != marked.pixel(x, y)) columns.insert(x);
    ASSERT_FALSE(columns.empty());
    EXPECT_GE(*columns.begin(), x3 - 1);
    EXPECT_LE(*columns.rbegin(), x5 + 1);
    EXPECT_GE(static_cast<int>(columns.size()), x5 - x3 - 2);
    m().unmark();
  }
}

TEST_F(FieldFixture, PositionsOutOfSightAreExact) {
  // A line far wider than the field, scrolled to its end: the input method's
  // bounds of its first word and a press left of the field measure the line
  // as shaped whole.
  std::string text;
  for (int i = 0; i < 30; ++i) text += "word" + std::to_string(i) + " ";
  focus();
  m().set_text(text);
  w.frame();
  w.frame();
  ASSERT_GT(m().scroll, 200);
  fw::ShapedLine whole = fw::shape_line(text, 12, {{text.size(), Font{}, std::nullopt, false}});
  Bounds b = text_bounds();
  auto r = w->input_handler()->bounds_for_range({1, 5});
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->left() - (b.left() - m().scroll), whole.x_for_index(1), 0.5f);
  EXPECT_NEAR(r->size.width, whole.x_for_index(5) - whole.x_for_index(1), 0.5f);
  for (size_t i : {20u, 77u, 150u}) EXPECT_NEAR(m().last_layout->x_of(i), whole.x_for_index(i), 0.5f) << i;
  EXPECT_EQ(m().last_layout->nearest(whole.x_for_index(77) + 0.1f), 77u);
}
