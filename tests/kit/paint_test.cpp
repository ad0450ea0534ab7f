// Painting on device pixels, judged on crops of rendered frames: box edges at
// fractional layout positions, rounded boxes from tiles, what the clip skips,
// hinted text at 1x and underlines under their own run.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <set>

#include "framework/harness.h"
#include "framework/text.h"
#include "kit/ui.h"
#include "kit_app.h"

using namespace fw;
using fw::harness::TestWindow;

namespace {

using Paint = KitApp;

const Hsla BG = Hsla::rgb(0x101010), BORDER = Hsla::rgb(0xE0E0E0), FILL = Hsla::rgb(0x4060A0);

QRgb rgb(Hsla c) { return c.argb() | 0xFF000000u; }
QRgb at(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xFF000000u; }

// The device rows of column `x` from `y0` to `y1` holding `c`.
std::vector<int> rows_of(const QImage& img, int x, int y0, int y1, QRgb c) {
  std::vector<int> out;
  for (int y = y0; y < y1; ++y)
    if (at(img, x, y) == c) out.push_back(y);
  return out;
}

// The pixels of row `y` from `x0` to `x1` within 10 % of `ink` from `bg`.
int full_pixels(const QImage& img, int y, int x0, int x1, QRgb bg, QRgb ink) {
  int n = 0;
  for (int x = x0; x < x1; ++x)
    n += static_cast<float>(qGreen(at(img, x, y)) - qGreen(bg)) / static_cast<float>(qGreen(ink) - qGreen(bg)) >= 0.9f;
  return n;
}

}  // namespace

TEST_F(Paint, BoxEdgesAtFractionalPositionsFillWholeDevicePixels) {
  struct Case {
    float above, radius, scale;
  };
  for (Case c : {Case{42.9f, 0, 1}, Case{42.5f, 9, 1}, Case{15.6f, 9, 1}, Case{42.3f, 0, 2}, Case{42.75f, 9, 2}}) {
    SCOPED_TRACE(testing::Message() << "above " << c.above << " radius " << c.radius << " at " << c.scale << "x");
    TestWindow w(t.app, {120, 120}, [&](Window&, App&) {
      return div().size_full().bg(BG).flex_col().children(
          div().h(c.above), div().id("box").h(30).w(80).border(1).border_color(BORDER).bg(FILL).rounded(c.radius));
    });
    QImage img = w.frame(c.scale);
    // Down the middle of the box: window, one border row, fill, one border
    // row, window; no blend of two colours anywhere.
    int x = static_cast<int>(40 * c.scale), s = static_cast<int>(c.scale);
    int top = static_cast<int>(std::lround(c.above * c.scale));
    std::vector<int> border = rows_of(img, x, 0, img.height(), rgb(BORDER));
    std::vector<int> expected;
    for (int i = 0; i < s; ++i) expected.push_back(top + i);
    for (int i = 0; i < s; ++i) expected.push_back(top + 30 * s - s + i);
    EXPECT_EQ(border, expected);
    for (int y = 0; y < img.height(); ++y) {
      QRgb p = at(img, x, y);
      EXPECT_TRUE(p == rgb(BG) || p == rgb(BORDER) || p == rgb(FILL)) << "row " << y << " " << std::hex << p;
    }
  }
}

TEST_F(Paint, NeighboursAtFractionalHeightsShareTheirEdges) {
  // Five rows of 15.6 px in alternating colours: every pixel is one of the
  // two, and each row is 15 or 16 pixels high.
  TestWindow w(t.app, {40, 100}, [](Window&, App&) {
    auto col = div().size_full().bg(BG).flex_col();
    for (int i = 0; i < 5; ++i) col.child(div().h(15.6f).bg(i % 2 ? FILL : BORDER));
    return col;
  });
  QImage img = w.frame();
  std::vector<int> runs{1};
  for (int y = 1; y < 78; ++y) {
    QRgb p = at(img, 20, y), prev = at(img, 20, y - 1);
    ASSERT_TRUE(p == rgb(FILL) || p == rgb(BORDER)) << "row " << y;
    if (p == prev) ++runs.back();
    else runs.push_back(1);
  }
  ASSERT_EQ(runs.size(), 5u);
  for (int r : runs) EXPECT_TRUE(r == 15 || r == 16) << r;
}

TEST_F(Paint, RoundedBoxesFromTilesMatchTheirPath) {
  // A card, a translucent one with a thick border, and a pill, at both scales:
  // the tiled painting agrees with the path filled in one go.
  struct Case {
    float w, h, radius, border;
    Hsla fill;
  };
  for (float scale : {1.f, 2.f})
    for (Case c : {Case{150, 80, 8, 1, FILL}, Case{90, 50, 12, 3, FILL.opacity(0.5f)}, Case{32, 18, 9999, 0, BORDER}}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << scale << "x");
      TestWindow w(t.app, {200, 100}, [&](Window&, App&) {
        return div().size_full().bg(BG).p(10).child(
            div().w(c.w).h(c.h).rounded(c.radius).border(c.border).border_color(BORDER).bg(c.fill));
      });
      QImage tiled = w.frame(scale);
      QImage ref(tiled.size(), QImage::Format_ARGB32_Premultiplied);
      ref.setDevicePixelRatio(scale);
      ref.fill(QColor::fromRgba(rgb(BG)));
      QPainter p(&ref);
      p.setRenderHint(QPainter::Antialiasing);
      QRectF rc(10, 10, c.w, c.h);
      float r = std::min({c.radius, c.w / 2, c.h / 2}), inner = std::max(0.f, r - c.border);
      QPainterPath outer, ring;
      outer.addRoundedRect(rc, r, r);
      p.fillPath(outer, QColor::fromRgba(c.fill.argb()));
      ring.addRoundedRect(rc, r, r);
      ring.addRoundedRect(rc.adjusted(c.border, c.border, -c.border, -c.border), inner, inner);
      ring.setFillRule(Qt::OddEvenFill);
      if (c.border > 0) p.fillPath(ring, QColor::fromRgba(rgb(BORDER)));
      p.end();
      int worst = 0;
      for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x) {
          QRgb a = at(tiled, x, y), b = at(ref, x, y);
          worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
      EXPECT_LE(worst, 3);
    }
}

TEST_F(Paint, OutsideTheClipOnlyOverflowingChildrenArePainted) {
  // A scroll box shows the rows in its clip; an off-window box without a clip
  // still paints its absolutely placed child that lies inside the window.
  TestWindow w(t.app, {100, 100}, [](Window&, App&) {
    auto list = div().id("list").h(40).w(100).scroll_y().flex_col();
    for (int i = 0; i < 10; ++i) list.child(div().h(20).flex_none().bg(i % 2 ? FILL : BORDER));
    return div().size_full().bg(BG).children(
        std::move(list), div().absolute().left(-200).top(60).size(50).child(
                             div().absolute().left(220).top(0).size(20).bg(FILL)));
  });
  QImage img = w.frame();
  EXPECT_EQ(at(img, 50, 10), rgb(BORDER));
  EXPECT_EQ(at(img, 50, 30), rgb(FILL));
  EXPECT_EQ(at(img, 50, 45), rgb(BG));
  EXPECT_EQ(at(img, 30, 70), rgb(FILL));
}

TEST_F(Paint, TextAt1xHasHintedStemsAndUnchangedAdvances) {
  // Capital E at a fractional position: at 1x its three arms each fill one
  // pixel row with full ink; the text's ink spans as wide at 1x as at 2x.
  Hsla ink = Hsla::rgb(0xFFFFFF);
  for (float y : {0.3f, 0.5f, 0.8f}) {
    SCOPED_TRACE(y);
    TestWindow w(t.app, {300, 40}, [&](Window&, App&) {
      return div().size_full().bg(BG).text_color(ink).pt(y).pl(10).children(
          div().text_size(13).child("EEEE"), div().text_size(12).child("Show speeds in bits, 1.2 GB"));
    });
    QImage one = w.frame(1), two = w.frame(2);
    // A hinted arm is a row of full ink across the four letters.
    int arms = 0;
    for (int row = 0; row < 16; ++row) arms += full_pixels(one, row, 10, 50, rgb(BG), rgb(ink)) >= 16;
    EXPECT_EQ(arms, 3);
    auto right_ink = [&](const QImage& img, int k) {
      for (int x = img.width() - 1; x >= 0; --x)
        for (int yy = 18 * k; yy < 34 * k; ++yy)
          if (qGreen(at(img, x, yy)) - qGreen(rgb(BG)) > 60) return static_cast<float>(x) / static_cast<float>(k);
      return 0.f;
    };
    EXPECT_NEAR(right_ink(one, 1), right_ink(two, 2), 1.0f);
  }
}

TEST_F(Paint, UnderlineSpansItsOwnRun) {
  // "caf" then an underlined "é": the underline lies under the é only.
  for (float scale : {1.f, 2.f}) {
    SCOPED_TRACE(scale);
    std::string text = "caf\u00E9";
    ShapedLine line = shape_line(text, 12, {{3, Font{}, std::nullopt, false}, {2, Font{}, std::nullopt, true}});
    float from = line.x_for_index(3), to = line.width();
    TestWindow w(t.app, {60, 30}, [&](Window&, App&) {
      return div().size_full().bg(BG).child(
          canvas([&](Bounds, Window& ww, App&) { ww.paint_line(line, {10, 5}, 16, BORDER); }).size_full());
    });
    QImage img = w.frame(scale);
    std::set<int> under;  // device columns inked below the baseline
    int k = static_cast<int>(scale);
    for (int y = static_cast<int>((5 + 13) * scale); y < static_cast<int>(21 * scale) + k; ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qGreen(at(img, x, y)) - qGreen(rgb(BG)) > 100) under.insert(x);
    ASSERT_FALSE(under.empty());
    EXPECT_GE(*under.begin(), static_cast<int>((10 + from) * scale) - 1);
    EXPECT_LE(*under.rbegin(), static_cast<int>((10 + to) * scale) + 1);
    EXPECT_GE(static_cast<int>(under.size()), static_cast<int>((to - from) * scale) - 2);
  }
}

TEST_F(Paint, SmallIconsReachTheirFullColour) {
  // The check mark of a checked box, stepper carets and a 10-px arrow at 1x:
  // their strokes (0.6 px at these sizes) come out as whole pixels of the
  // icon's own colour.
  theme::Theme th = theme::Theme::from(theme::LIGHT);
  struct Case {
    const char* name;
    std::function<Element()> make;
    Hsla colour;
    int full;  // pixels at least that close to the colour
  };
  for (const Case& c : std::vector<Case>{
           {"check", [&] { return ui::check(true, th); }, th.bg, 8},
           {"caret-left 11", [&] { return theme::icon("caret-left", th.muted, 11); }, th.muted, 5},
           {"caret-right 10", [&] { return theme::icon("caret-right", th.muted, 10); }, th.muted, 5},
           {"arrow-down 10", [&] { return theme::icon("arrow-down", th.accent, 10); }, th.accent, 5}}) {
    SCOPED_TRACE(c.name);
    TestWindow w(t.app, {40, 40}, [&](Window&, App&) {
      return div().size_full().bg(th.bg).flex().content_center().child(div().id("it").child(c.make()));
    });
    QImage img = w.frame();
    Bounds b = w.bounds("it");
    QRgb want = rgb(c.colour), around = rgb(c.colour == th.bg ? th.ink : th.bg);
    int full = 0;
    for (int y = static_cast<int>(b.top()); y < static_cast<int>(b.bottom()); ++y)
      for (int x = static_cast<int>(b.left()); x < static_cast<int>(b.right()); ++x) {
        QRgb p = at(img, x, y);
        float span = static_cast<float>(std::abs(qRed(want) - qRed(around)) + std::abs(qGreen(want) - qGreen(around)) +
                                         std::abs(qBlue(want) - qBlue(around)));
        float off = static_cast<float>(std::abs(qRed(p) - qRed(want)) + std::abs(qGreen(p) - qGreen(want)) +
                                       std::abs(qBlue(p) - qBlue(want)));
        full += off <= 0.1f * span;
      }
    EXPECT_GE(full, c.full);
  }
}

TEST_F(Paint, HoverRedrawReusesTheShapedText) {
  // Moving the pointer onto a card repaints it in its hover colour without
  // rendering or shaping again.
  int renders = 0;
  TestWindow w(t.app, {200, 100}, [&](Window&, App&) {
    ++renders;
    return div().size_full().bg(BG).child(div().id("card").size(100).bg(FILL).hover([](Style& s) { s.background = BORDER; })
                                              .child(div().id("label").child("Hovered text")));
  });
  QImage before = w.frame();
  const Node* label = w->find("label");
  ASSERT_TRUE(label && !label->children.empty());
  auto shaped = label->children.front().node().shaped;
  w.hover("card");
  QImage after = w.frame();
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(w->find("label")->children.front().node().shaped, shaped);
  EXPECT_EQ(at(before, 90, 90), rgb(FILL));
  EXPECT_EQ(at(after, 90, 90), rgb(BORDER));
}
