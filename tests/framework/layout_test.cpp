// Layout: bounds by element id for flex, grid, absolute, scroll and ellipsis.
#include <gtest/gtest.h>

#include "framework/harness.h"

using namespace fw;
using fw::harness::TestApp;
using fw::harness::TestWindow;

namespace {

// An element id paired with the bounds it must have after a frame.
struct Expect {
  ElementId id;
  Bounds bounds;
};

// Runs one frame first so that render and layout are current before any bounds are read. Each
// coordinate may differ by 0.01 to allow for float rounding. The trace shows the id and a dump of
// the tree.
void expect_bounds(TestWindow& w, const std::vector<Expect>& cases) {
  w.frame();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.text() + "\n" + w.dump());
    Bounds b = w.bounds(c.id);
    EXPECT_NEAR(b.origin.x, c.bounds.origin.x, 0.01);
    EXPECT_NEAR(b.origin.y, c.bounds.origin.y, 0.01);
    EXPECT_NEAR(b.size.width, c.bounds.size.width, 0.01);
    EXPECT_NEAR(b.size.height, c.bounds.size.height, 0.01);
  }
}

// Origin (x, y) followed by size (w, h).
Bounds at(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }

// Each test gets a fresh TestApp, and every TestWindow is built on its app member.
class Layout : public ::testing::Test {
 protected:
  TestApp t;
};

}  // namespace

TEST_F(Layout, RowSharesFreeWidthByGrowAroundFixedItems) {
  TestWindow w(t.app, {400, 100}, [](Window&, App&) {
    // Items without a height stretch to the row's inner height of 100 − 2·10 = 80, while "fixed"
    // keeps its 20.
    return div().flex().size_full().p(10).gap(8).children(
        div().id("fixed").w(100).h(20),
        div().id("one").grow(1),
        div().id("two").grow(2).basis(px(0)));
  });
  // Inner 380 − 100 − 16 of gaps = 264: "one" (basis 0) gets 88, "two" 176.
  expect_bounds(w, {{{"fixed"}, at(10, 10, 100, 20)},
                    {{"one"}, at(118, 10, 88, 80)},
                    {{"two"}, at(214, 10, 176, 80)}});
}

TEST_F(Layout, ColumnStacksWithGapPaddingAndAlignment) {
  TestWindow w(t.app, {300, 300}, [](Window&, App&) {
    return div().flex_col().size_full().pt(20).px(12).gap(6).children(
        div().id("stretch").h(10),
        div().id("center").w(50).h(10).self_center(),
        div().id("end").w(40).h(10).self_end(),
        div().id("margin").h(10).mt(4).ml(30));
  });
  // Inner width is 300 − 24 = 276. "center" sits at 12 + (276 − 50)/2 = 125, and "end" at 12 + 276
  // − 40 = 248. Rows step by 10 + 6: 20, 36, 52, then 68 plus the 4 top margin gives 72. "margin"
  // starts at 12 + 30 = 42 and is 276 − 30 = 246 wide.
  expect_bounds(w, {{{"stretch"}, at(12, 20, 276, 10)},
                    {{"center"}, at(125, 36, 50, 10)},
                    {{"end"}, at(248, 52, 40, 10)},
                    {{"margin"}, at(42, 72, 246, 10)}});
}

TEST_F(Layout, JustifyAndAutoMargins) {
  struct Case {
    Justify justify;
    float first_x, second_x;
  };
  // The free space is 200 − 40 = 160. Around gives each item 80 split evenly on its two sides, so
  // a is at 40 and b at 40 + 20 + 80 = 140. Evenly makes three gaps of 160/3 ≈ 53.333.
  for (auto c : std::vector<Case>{{Justify::Start, 0, 20},
                                  {Justify::End, 160, 180},
                                  {Justify::Center, 80, 100},
                                  {Justify::Between, 0, 180},
                                  {Justify::Around, 40, 140},
                                  {Justify::Evenly, 53.333f, 126.667f}}) {
    TestWindow w(t.app, {200, 50}, [c](Window&, App&) {
      return div().flex().size_full().style([&](Style& s) { s.justify = c.justify; }).children(
          div().id("a").w(20).h(10),
          div().id("b").w(20).h(10));
    });
    SCOPED_TRACE(static_cast<int>(c.justify));
    expect_bounds(w, {{{"a"}, at(c.first_x, 0, 20, 10)}, {{"b"}, at(c.second_x, 0, 20, 10)}});
  }
  // A content column of at most 100, centred by automatic margins: with a
  // maximum it takes the width up to it.
  TestWindow w(t.app, {300, 50}, [](Window&, App&) {
    return div().flex_col().size_full().child(div().id("col").max_w(100).mx_auto().h(10));
  });
  // (300 − 100) / 2 = 100 on each side.
  expect_bounds(w, {{{"col"}, at(100, 0, 100, 10)}});
}

TEST_F(Layout, ItemsAlignCentreEndAndBaseline) {
  TestWindow w(t.app, {300, 100}, [](Window&, App&) {
    return div().flex_col().children(
        div().id("row").flex().items_center().h(40).children(div().id("small").w(10).h(10), div().id("big").w(10).h(30)),
        div().id("base").flex().items_baseline().children(
            div().id("t1").text_size(30).child("Big"),
            div().id("t2").text_size(12).child("small")));
  });
  // In the 40-high row, the 10-high item sits at (40 − 10)/2 = 15 and the 30-high item at 5.
  expect_bounds(w, {{{"small"}, at(0, 15, 10, 10)}, {{"big"}, at(10, 5, 10, 30)}});
  const Node* big = w->find({"t1"});
  const Node* small = w->find({"t2"});
  ASSERT_TRUE(big && small);
  // A text's baseline is its node's top plus the shaped first baseline. Baseline alignment puts
  // both on one line, so the smaller text starts lower.
  auto baseline = [](const Node* n) {
    const Node& t = n->children.front().node();
    return t.bounds.top() + t.shaped->first_baseline;
  };
  EXPECT_NEAR(baseline(big), baseline(small), 0.01);
  EXPECT_GT(small->bounds.top(), big->bounds.top());
}

TEST_F(Layout, WrapsOntoNewLinesWithRowAndColumnGaps) {
  TestWindow w(t.app, {100, 100}, [](Window&, App&) {
    auto row = div().flex().flex_wrap().w(100).gap_x(10).gap_y(5);
    for (int i = 0; i < 4; ++i) row.child(div().id("cell", i).w(40).h(20));
    return div().child(std::move(row));
  });
  // Two cells and a gap take 40 + 10 + 40 = 90 of the 100; a third would need 140, so it wraps
  // onto a line at 20 + 5 = 25.
  expect_bounds(w, {{{"cell", 0}, at(0, 0, 40, 20)},
                    {{"cell", 1}, at(50, 0, 40, 20)},
                    {{"cell", 2}, at(0, 25, 40, 20)},
                    {{"cell", 3}, at(50, 25, 40, 20)}});
}

TEST_F(Layout, GridOfNColumnsWithRowsAsTallAsTheirTallestCell) {
  TestWindow w(t.app, {320, 200}, [](Window&, App&) {
    auto g = div().id("grid").grid(3).gap(10).w(320);
    // Only tile 1 has a height (40); the others have just a 20 minimum.
    for (int i = 0; i < 5; ++i) g.child(div().id("tile", i).h(i == 1 ? px(40) : Length{}).min_h(20));
    return div().child(std::move(g));
  });
  // Columns are (320 − 2·10)/3 = 100 wide. The first row is as tall as tile 1, 40, so tiles 0 and
  // 2 stretch to it. The second row has only its 20 minimums and starts at 40 + 10 = 50, which
  // makes the grid 50 + 20 = 70 high.
  expect_bounds(w, {{{"tile", 0}, at(0, 0, 100, 40)},
                    {{"tile", 1}, at(110, 0, 100, 40)},
                    {{"tile", 2}, at(220, 0, 100, 40)},
                    {{"tile", 3}, at(0, 50, 100, 20)},
                    {{"tile", 4}, at(110, 50, 100, 20)},
                    {{"grid"}, at(0, 0, 320, 70)}});
}

TEST_F(Layout, AbsoluteChildrenByInsetsOverTheFlow) {
  TestWindow w(t.app, {400, 300}, [](Window&, App&) {
    // "flow" sits inside border and padding at 22 and is 400 − 44 = 356 wide. The padding box is
    // 396 by 296 from (2, 2). "corner" is at x = 2 + 396 − 10 − 30 = 358 and y = 2 + 296 − 10 − 30
    // = 258. "fill" is 396 − 100 by 296 − 100. "pct" is half of 396, and rems(1) is 16 px here.
    return div().id("area").flex_col().size_full().p(20).border(2).children(
        div().id("flow").h(50),
        div().id("strip").absolute().top(0).left(0).right(0).h(36),
        div().id("corner").absolute().bottom(10).right(10).size(30),
        div().id("fill").absolute().inset(50),
        div().id("pct").absolute().top(0).left(0).w(pct(50)).h(rems(1)));
  });
  // Insets are measured from the padding box (inside the 2-px border).
  expect_bounds(w, {{{"flow"}, at(22, 22, 356, 50)},
                    {{"strip"}, at(2, 2, 396, 36)},
                    {{"corner"}, at(358, 258, 30, 30)},
                    {{"fill"}, at(52, 52, 296, 196)},
                    {{"pct"}, at(2, 2, 198, 16)}});
}

TEST_F(Layout, ShrinkStopsAtMinimumsButTruncatingTextShrinks) {
  std::string long_text = "A rather long name that cannot fit in the row at all";
  TestWindow w(t.app, {200, 40}, [&](Window&, App&) {
    return div().flex_col().children(
        div().id("row").flex().w(200).children(
            div().id("name").truncate().child(long_text),
            div().id("amount").w(60).flex_none()),
        div().id("row2").flex().w(200).children(
            div().id("kept").w(150).min_w(120),
            div().id("squeezed").w(150)));
  });
  w.frame();
  // The fixed 60 leaves 200 − 60 = 140 for the truncating text. In row2, 300 must shrink to 200:
  // kept stops at its 120 minimum, so squeezed takes the rest and gets 80.
  EXPECT_NEAR(w.bounds("name").size.width, 140, 0.01);
  EXPECT_NEAR(w.bounds("amount").origin.x, 140, 0.01);
  EXPECT_NEAR(w.bounds("amount").size.width, 60, 0.01);
  EXPECT_NEAR(w.bounds("kept").size.width, 120, 0.01);
  EXPECT_NEAR(w.bounds("squeezed").size.width, 80, 0.01) << w.dump();
  // The text is cut with an ellipsis to fit.
  const Node& text = w->find({"name"})->children.front().node();
  ASSERT_TRUE(text.shaped);
  ASSERT_EQ(text.shaped->lines.size(), 1u);
  // The extra 0.01 allows for float rounding of the shaped width.
  EXPECT_LE(text.shaped->width, 140.01);
  EXPECT_TRUE(text.shaped->lines[0].text().ends_with("…")) << text.shaped->lines[0].text();
}

TEST_F(Layout, NoWrapTextKeepsItsWidthWhileWrappingTextWraps) {
  TestWindow w(t.app, {120, 200}, [](Window&, App&) {
    return div().flex_col().w(120).children(
        div().id("wrap").text_size(12).child("one two three four five six seven"),
        div().id("nowrap").flex().children(div().id("line").nowrap().text_size(12).child("one two three four five six seven")));
  });
  w.frame();
  const Node& wrapped = w->find({"wrap"})->children.front().node();
  EXPECT_GT(wrapped.shaped->lines.size(), 1u);
  // The wrapped block is exactly as tall as its lines, while the nowrap line stays wider than the
  // 120 column.
  EXPECT_NEAR(w.bounds("wrap").size.height, wrapped.shaped->line_height * static_cast<float>(wrapped.shaped->lines.size()), 0.01);
  EXPECT_GT(w.bounds("line").size.width, 120);
}

TEST_F(Layout, ScrollOffsetIsKeptByIdClampedAndShiftsTheContent) {
  bool show = true;
  TestWindow w(t.app, {200, 100}, [&](Window&, App&) {
    auto list = div().id("list").scroll_y().flex_col().size_full().p(10);
    for (int i = 0; i < 10; ++i) list.child(div().id("item", i).h(30));
    return show ? div().size_full().child(std::move(list)) : div();
  });
  w.frame();
  // A scroll of 45 down at a point inside the list.
  w->scroll({50, 50}, {0, 45});
  w.frame();
  // The first item moves from its padding offset of 10 to 10 − 45.
  EXPECT_NEAR(w.bounds({"item", 0}).origin.y, 10 - 45, 0.01);
  w->refresh();
  w.frame();  // a new render keeps the offset
  EXPECT_NEAR(w.bounds({"item", 2}).origin.y, 70 - 45, 0.01);
  w->scroll({50, 50}, {0, 1000});  // content 320 high in a 100-px view
  w.frame();
  // The content is 10 + 10·30 + 10 = 320 high, so the offset clamps at 320 − 100 = 220. Item 9
  // sits at 10 + 9·30 = 280 before the shift.
  EXPECT_NEAR(w.bounds({"item", 9}).origin.y, 280 - 220, 0.01);
  show = false;  // the offset is forgotten once its element is gone
  w->refresh();
  w.frame();
  show = true;
  w->refresh();
  w.frame();
  // After the list was gone for one frame and came back, its offset starts again at 0.
  EXPECT_NEAR(w.bounds({"item", 0}).origin.y, 10, 0.01);
}

TEST_F(Layout, SizesInPercentRemAndClampedByMinMax) {
  TestWindow w(t.app, {400, 200}, [](Window&, App&) {
    return div().flex().size_full().items_start().children(
        div().id("half").w(pct(50)).h(rems(2)),
        div().id("capped").grow(1).max_w(100).min_h(12),
        div().id("floor").w(10).min_w(30).h(5).max_h(3),
        div().id("gone").w(50).h(50).hidden());
  });
  // "half" is 50% of 400 wide and rems(2) = 32 high. "capped" would grow but stops at 100, and
  // with items_start only min_h gives it its height. "floor" is raised to its 30 minimum and cut
  // to its 3 maximum. The hidden "gone" takes no space, so "floor" follows "capped" at 300.
  expect_bounds(w, {{{"half"}, at(0, 0, 200, 32)}, {{"capped"}, at(200, 0, 100, 12)}, {{"floor"}, at(300, 0, 30, 3)}});
}

TEST_F(Layout, FairShrinkingTakesFromTheWidestFirst) {
  // Items of 50, 100 and 300 px (the last with a minimum of 60) in rows
  // narrower than their sum.
  struct Case {
    float row;
    std::array<float, 3> widths;
  };
  // Shrinking levels the widest first. At 300, c loses 150 and ends at 150. At 200, c and b meet
  // at 75. At 150, levelling would give 50 each, but c stops at 60, so a and b share the remaining
  // 90 as 45 each. At 450 the sum fits and nothing shrinks.
  for (Case c : {Case{450, {50, 100, 300}}, Case{300, {50, 100, 150}}, Case{200, {50, 75, 75}},
                 Case{150, {45, 45, 60}}}) {
    SCOPED_TRACE(c.row);
    TestWindow w(t.app, {500, 40}, [&](Window&, App&) {
      return div().child(div().flex().w(c.row).children(div().id("a").w(50).shrink_fair(),
                                                        div().id("b").w(100).shrink_fair(),
                                                        div().id("c").w(300).min_w(60).shrink_fair()));
    });
    // Heights are 0 because neither the items nor the row set one.
    expect_bounds(w, {{"a", at(0, 0, c.widths[0], 0)},
                      {"b", at(c.widths[0], 0, c.widths[1], 0)},
                      {"c", at(c.widths[0] + c.widths[1], 0, c.widths[2], 0)}});
  }
}

// A text of several forms shows the longest that fits its box, and the
// shortest when none does; a window's content height is what its
// rows take, whatever its own height.
TEST_F(Layout, TextFormsAndContentHeight) {
  struct Case {
    float width;
    std::string shown;
  } cases[] = {{400, "Waiting for your answer"}, {90, "Waiting"}, {20, "?"}};
  for (const auto& c : cases) {
    TestWindow w(t.app, {400, 50}, [&](Window&, App&) {
      return div().flex_col().size_full().children(
          div().id("box").w(c.width).truncate().child(text_forms({"Waiting for your answer", "Waiting", "?"})),
          div().h(30), div().h(17));
    });
    w.frame();
    const Node& line = w->find("box")->children[0].node();
    ASSERT_TRUE(line.shaped);
    ASSERT_EQ(line.shaped->lines.size(), 1u);
    EXPECT_EQ(line.shaped->lines[0].text(), c.shown) << c.width;
    // The content height is the text line plus the 30 and 17 of the two rows below it, whatever
    // the window's 50.
    EXPECT_NEAR(w->content_height(), line.bounds.size.height + 47, 0.01) << c.width;
  }
}
