// The palette, the fonts, the asset paths and dither documents, and the
// drawing helpers painted offscreen.
#include <gtest/gtest.h>

#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QRawFont>
#include <QSvgRenderer>

#include "framework/harness.h"
#include "framework/text.h"
#include "kit/theme.h"

using namespace fw;
using fw::harness::TestApp;
using fw::harness::TestWindow;

// Worked example for 0x0F1115: r, g and b are 15, 17 and 21 over 255. The lightness is (21 + 15) /
// 2 / 255 = 0.070588 and the saturation is 6 / 36 = 0.16667. Blue is largest, so the hue is ((15 −
// 17) / 6 + 4) / 6 = 0.61111.
TEST(Palette, ConvertsWordsToHueSaturationLightness) {
  struct Case {
    uint32_t word;
    float h, s, l;
  };
  for (auto c : std::vector<Case>{{0x0F1115, 0.61111f, 0.16667f, 0.070588f},
                                  {0xFFFFFF, 0, 0, 1},
                                  {0x000000, 0, 0, 0},
                                  {0xFF0000, 0, 1, 0.5f},
                                  {0xFFFF00, 1.f / 6, 1, 0.5f},   // r and g tie: r wins
                                  {0xFF00FF, 5.f / 6, 1, 0.5f},   // negative hue wraps
                                  {0x00FFFF, 0.5f, 1, 0.5f},      // g and b tie: g wins
                                  {0x5B9DFF, 0.59959f, 1, 0.67843f}}) {
    Hsla v = Hsla::rgb(c.word);
    EXPECT_NEAR(v.h, c.h, 1e-4) << std::hex << c.word;
    EXPECT_NEAR(v.s, c.s, 1e-4) << std::hex << c.word;
    EXPECT_NEAR(v.l, c.l, 1e-4) << std::hex << c.word;
    // Alpha is always 1 for a word. The argb round trip must give back the exact 24 bits, so the
    // conversion loses nothing at 8 bits per channel.
    EXPECT_EQ(v.a, 1);
    EXPECT_EQ(v.argb() & 0xFFFFFF, c.word);
  }
}

TEST(Palette, PicksTheTableByAppearance) {
  TestApp t;
  TestWindow w(t.app, {10, 10}, [](Window&, App&) { return div(); });
  // Both vibrant variants share their base table, and Other falls back to the light one.
  for (auto [a, dark] : std::vector<std::pair<Appearance, bool>>{{Appearance::Dark, true},
                                                                {Appearance::VibrantDark, true},
                                                                {Appearance::Light, false},
                                                                {Appearance::VibrantLight, false},
                                                                {Appearance::Other, false}}) {
    w->set_appearance(a);
    theme::Theme th = theme::Theme::of(w.window());
    EXPECT_EQ(th.bg, Hsla::rgb(dark ? 0x0F1115 : 0xFCFCFD));
    EXPECT_EQ(th.accent, Hsla::rgb(dark ? 0x5B9DFF : 0x2F6BFF));
    EXPECT_EQ(th.ink, th.fg);
  }
}

// Each weight must come from its own file: the font's "head" table bytes are compared with the
// table read straight from that weight's file, so a weight emboldened from another face fails the
// compare.
TEST(Fonts, PaperMonoWeightsAreTheirOwnFacesNotSynthesised) {
  harness::start_qt();
  TestApp t;
  ASSERT_TRUE(theme::load_fonts(t.app).ok());
  // A file that cannot be opened fails the EXPECT and then yields an empty table, which cannot
  // match.
  auto head_of_file = [](const char* name) {
    QFile f(QString("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-%1.ttf").arg(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QRawFont(f.readAll(), 12).fontTable("head");
  };
  struct Case {
    float weight;
    const char* face;
  };
  for (auto c : std::vector<Case>{{400, "Regular"}, {500, "Medium"}, {600, "SemiBold"}, {700, "Bold"}}) {
    QFont f = qfont({theme::PAPER_MONO, c.weight}, 13);
    QRawFont raw = QRawFont::fromFont(f);
    EXPECT_EQ(raw.styleName(), c.face) << c.weight;
    EXPECT_EQ(raw.fontTable("head"), head_of_file(c.face)) << c.weight;
    EXPECT_EQ(QFontInfo(f).weight(), static_cast<int>(c.weight));
  }
  // The system UI font resolves to the embedded UI family.
  EXPECT_EQ(QRawFont::fromFont(qfont({SYSTEM_FONT, 400}, 12)).familyName(), "Inter");
  // Fractional pixel sizes hold.
  TextRun run{4, {theme::PAPER_MONO}, std::nullopt, false};
  // At 10.5 px the width must be half the 21-px width within 0.02. Rounding the size to 10 or 11
  // would give 0.476 or 0.524 and fail.
  EXPECT_NEAR(shape_line("MMMM", 10.5f, {run}).width() / shape_line("MMMM", 21, {run}).width(), 0.5, 0.02);
}

TEST(Assets, ServesExactPathsOnly) {
  theme::Assets a;
  auto x = a.load("icons/x.svg");
  ASSERT_TRUE(x);
  std::string_view doc = x->view();
  EXPECT_TRUE(doc.starts_with(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256" fill="#000">)"));
  EXPECT_TRUE(doc.ends_with("</svg>"));
  // The x document contains the body of table entry 19, so that entry is the one served at this
  // path.
  EXPECT_NE(doc.find(theme::ICONS[19].body), std::string_view::npos);
  // Only exact paths are served: wrong case, wrong extension, empty names and segments, extra
  // nesting, out-of-range or non-numeric levels and non-numeric cells are all refused.
  for (const char* none : {"icons/X.svg", "icons/x.png", "icons/.svg", "icons/unknown.svg", "logo.PNG", "", "dither/8.svg",
                           "dither//1.svg", "dither/8/x.svg", "dither/300/1.svg", "dither/-1/1.svg", "dither/8/.svg",
                           "dither/8/nan.svg", "dither/1x/1.svg"})
    EXPECT_FALSE(a.load(none)) << none;
  auto logo = a.load("logo.png");
  ASSERT_TRUE(logo);
  // The logo is borrowed: its view points at the very bytes of logo_png(), as the data-pointer
  // comparison shows.
  EXPECT_TRUE(logo->is_borrowed());
  EXPECT_EQ(logo->view().data(), theme::logo_png().data());
  QImage img = QImage::fromData(reinterpret_cast<const uchar*>(logo->view().data()), static_cast<int>(logo->view().size()), "PNG");
  EXPECT_EQ(img.size(), QSize(1024, 1024));
  EXPECT_TRUE(img.hasAlphaChannel());
}

TEST(Assets, ListsTheTwentyOneIconsAndEachIsAValidDrawing) {
  theme::Assets a;
  // The argument is ignored: "anything" and "" list the same 21 paths.
  auto list = a.list("anything");
  ASSERT_EQ(list.size(), 21u);
  EXPECT_EQ(list.front(), "icons/overview.svg");
  EXPECT_EQ(list.back(), "icons/power.svg");
  EXPECT_EQ(a.list(""), list);
  for (const auto& path : list) {
    auto doc = a.load(path);
    ASSERT_TRUE(doc) << path;
    // Icon documents are not borrowed, unlike the logo.
    EXPECT_FALSE(doc->is_borrowed());
    QSvgRenderer r(QByteArray(doc->view().data(), static_cast<qsizetype>(doc->view().size())));
    EXPECT_TRUE(r.isValid()) << path;
    EXPECT_EQ(r.viewBoxF(), QRectF(0, 0, 256, 256)) << path;
    // Fills only: no strokes, no colours of their own.
    EXPECT_EQ(doc->view().find("stroke"), std::string_view::npos) << path;
    // The root tag's own fill starts before offset 100, so searching only past it shows that no
    // inner element sets a colour.
    EXPECT_EQ(std::string_view(doc->view()).substr(100).find("fill=\"#"), std::string_view::npos) << path;
  }
}

// Each tile is a 64×64 rect filled with a pattern that is 4 cells wide. The pattern width is 4 ×
// cell size, with one rect per set cell, e.g. cell 1.5 gives a 6-unit pattern.
TEST(Assets, DitherTilesAsDocuments) {
  theme::Assets a;
  auto doc = [&](const char* p) { return std::string(a.load(p).value().view()); };
  const std::string head = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64"><defs>)";
  const std::string tail = R"d(</pattern></defs><rect width="64" height="64" fill="url(#p)"/></svg>)d";
  // Level 0 yields a pattern with no rects.
  EXPECT_EQ(doc("dither/0/1.svg"), head + R"(<pattern id="p" width="4" height="4" patternUnits="userSpaceOnUse">)" + tail);
  EXPECT_EQ(doc("dither/8/1.svg"),
            head + R"(<pattern id="p" width="4" height="4" patternUnits="userSpaceOnUse">)" +
                R"(<rect x="0" y="0" width="1" height="1"/><rect x="2" y="0" width="1" height="1"/>)" +
                R"(<rect x="1" y="1" width="1" height="1"/><rect x="3" y="1" width="1" height="1"/>)" +
                R"(<rect x="0" y="2" width="1" height="1"/><rect x="2" y="2" width="1" height="1"/>)" +
                R"(<rect x="1" y="3" width="1" height="1"/><rect x="3" y="3" width="1" height="1"/>)" + tail);
  // A leading plus on the level is accepted, unlike "-1", and the fractional cell size is written
  // as given.
  EXPECT_EQ(doc("dither/+1/1.5.svg"), head + R"(<pattern id="p" width="6" height="6" patternUnits="userSpaceOnUse">)" +
                                          R"(<rect x="0" y="0" width="1.5" height="1.5"/>)" + tail);
  std::string full = doc("dither/16/2.svg");
  // Level 16 with 2-unit cells gives an 8-unit pattern whose 16 rects cover every cell, the last
  // at 6,6.
  EXPECT_NE(full.find(R"(<pattern id="p" width="8" height="8")"), std::string::npos);
  size_t rects = 0;
  for (size_t at = 0; (at = full.find("<rect x=", at)) != std::string::npos; ++at) ++rects;
  EXPECT_EQ(rects, 16u);
  EXPECT_NE(full.find(R"(<rect x="6" y="6" width="2" height="2"/>)"), std::string::npos);
  // Level 255 produces a document as long as level 16's.
  EXPECT_EQ(doc("dither/255/1.svg").size(), doc("dither/16/1.svg").size());
}

namespace {

// Paints one canvas over a transparent window and returns the frame.
QImage paint(Size size, std::function<Element()> make) {
  // One app is shared by all calls. Each call sets fresh assets, builds a window that lives only
  // for this call, and returns its frame.
  static TestApp t;
  fw::set_assets(t.app, std::make_shared<theme::Assets>());
  TestWindow w(t.app, size, [&](Window&, App&) { return div().size_full().child(make()); });
  return w.frame();
}

uint32_t at(const QImage& img, int x, int y) { return img.pixel(x, y); }
// NONE is a fully transparent pixel, since these windows paint no background.
constexpr uint32_t RED = 0xFFFF0000, BLUE = 0xFF0000FF, GREEN = 0xFF00FF00, NONE = 0;
const Hsla red = Hsla::rgb(0xFF0000), blue = Hsla::rgb(0x0000FF), green = Hsla::rgb(0x00FF00);

Element dither(Bounds b, float density, float cell) {
  // Paints in the given bounds b and ignores the canvas's own bounds, always in red.
  return canvas([=](Bounds, Window& w, App& a) { theme::paint_dither(w, a, b, red, density, cell); }).size_full();
}

int count(const QImage& img, uint32_t colour, QRect r) {
  // QRect's bottom and right are inclusive, so {0, 0, 16, 16} counts exactly 16 × 16 = 256 pixels.
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += at(img, x, y) == colour;
  return n;
}

}  // namespace

TEST(Dither, LevelsFromDensityOnTheWindowGrid) {
  QImage none = paint({16, 16}, [] { return dither({{0, 0}, {16, 16}}, 0, 1); });
  EXPECT_EQ(count(none, RED, {0, 0, 16, 16}), 0);
  QImage solid = paint({16, 16}, [] { return dither({{0, 0}, {16, 16}}, 1, 1); });
  EXPECT_EQ(count(solid, RED, {0, 0, 16, 16}), 256);
  // At density 0.5 a pixel is set where its Bayer value is below 0.5 × 16 = 8.
  QImage half = paint({16, 16}, [] { return dither({{0, 0}, {16, 16}}, 0.5f, 1); });
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(at(half, x, y), theme::BAYER[y % 4][x % 4] < 8 ? RED : NONE) << x << "," << y;
  // Level 1 sets the cell at Bayer (0, 0): with 2-px cells, one cell per
  // 8 px on the window grid. 5.2..10.6 snaps to 6..10 (edges rounded).
  QImage snapped = paint({16, 16}, [] { return dither({{5.2f, 5.2f}, {5.4f, 5.4f}}, 1.f / 16, 2); });
  EXPECT_EQ(count(snapped, RED, {0, 0, 16, 16}), 4);
  EXPECT_EQ(at(snapped, 8, 8), RED);
  EXPECT_EQ(at(snapped, 9, 9), RED);
  QImage level1 = paint({16, 16}, [] { return dither({{0, 0}, {16, 16}}, 1.f / 16, 2); });
  // With 2-px cells the 16 px hold 8×8 cells, and level 1 sets one cell in each 4×4 block. That
  // gives 4 cells of 4 pixels, at 0,0 and 8,8 among them.
  EXPECT_EQ(count(level1, RED, {0, 0, 16, 16}), 16);
  EXPECT_EQ(at(level1, 8, 8), RED);
  EXPECT_EQ(at(level1, 1, 1), RED);
}

TEST(DitherBar, FillsSegmentsThenFadesInTheLastColour) {
  auto bar = [](std::vector<std::pair<float, Hsla>> segs) {
    return paint({100, 6}, [segs] { return theme::dither_bar(segs, blue); });
  };
  // Segments lie end to end as fractions of the width. Red covers 50 columns and green is cut off
  // at 100, so each colour fills 50 × 6 = 300 pixels.
  QImage full = bar({{0.5f, red}, {0.7f, green}});
  EXPECT_EQ(count(full, RED, {0, 0, 50, 6}), 300);
  EXPECT_EQ(count(full, GREEN, {50, 0, 50, 6}), 300);

  // The 0.1-px green sliver paints nothing. Instead, the three columns after red's end at 30 fade
  // red at thresholds 12, 8 and 4 of 16.
  QImage faded = bar({{0.3f, red}, {0.001f, green}});
  EXPECT_EQ(count(faded, RED, {0, 0, 30, 6}), 180);
  EXPECT_EQ(count(faded, GREEN, {0, 0, 100, 6}), 0);
  const int limit[3] = {12, 8, 4};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 6; ++j) {
      int x = 30 + i;
      bool set = theme::BAYER[j % 4][x % 4] < limit[i];
      // Where red is not set, the track shows at half density (Bayer value below 8).
      bool track = theme::BAYER[j % 4][x % 4] < 8;
      EXPECT_EQ(at(faded, x, j), set ? RED : track ? BLUE : NONE) << x << "," << j;
    }
  EXPECT_EQ(count(faded, RED, {33, 0, 67, 6}), 0);

  QImage empty = bar({{0.001f, red}});
  // A lone sliver leaves only the track: half of the 600 pixels.
  EXPECT_EQ(count(empty, RED, {0, 0, 100, 6}), 0);
  EXPECT_EQ(count(empty, BLUE, {0, 0, 100, 6}), 300);
}

TEST(SpeedGraph, ColumnsNewestRightStackedWithFades) {
  theme::Theme th = theme::Theme::from(theme::DARK);
  th.track = blue;
  th.accent = red;
  th.green = green;
  constexpr uint32_t UP = 0xFF00BF40;  // green at 75 % over the blue track
  // Columns are 2 px wide with 1-px gaps at x = 3k, so 14 px holds 5 columns. The vertical scale
  // is 100.
  auto graph = [&](std::vector<std::pair<double, double>> s, int w = 14) {
    return paint({static_cast<float>(w), 20}, [&] { return theme::speed_graph(s, th, 100); })
        .convertToFormat(QImage::Format_ARGB32);
  };
  // 14 px: 5 columns; two samples fill only the two rightmost.
  QImage two = graph({{50, 0}, {100, 0}});
  for (int k = 0; k < 3; ++k) EXPECT_EQ(count(two, BLUE, {3 * k, 0, 2, 20}), 40) << k;
  EXPECT_EQ(count(two, RED, {12, 0, 2, 20}), 40);  // reaches the top: full, no fade
  // 50 of 100 fills the bottom 10 of the 20 rows.
  EXPECT_EQ(count(two, RED, {9, 10, 2, 10}), 20);   // half the height
  EXPECT_EQ(count(two, NONE, {2, 0, 1, 20}), 20);   // the gap between columns
  // The fade above the half column: rows 9, 8, 7 at 75, 50 and 25 %.
  for (int px = 9; px <= 10; ++px) {
    int x = px - 9 + 9;
    EXPECT_EQ(at(two, x, 9) == RED, theme::BAYER[9 % 4][x % 4] < 12);
    EXPECT_EQ(at(two, x, 8) == RED, theme::BAYER[8 % 4][x % 4] < 8);
    EXPECT_EQ(at(two, x, 7) == RED, theme::BAYER[7 % 4][x % 4] < 4);
  }
  // Upload stacks on download; an idle sample paints no colour.
  QImage stacked = graph({{25, 25}, {0, 0}}, 5);
  EXPECT_EQ(count(stacked, RED, {0, 15, 2, 5}), 10);
  EXPECT_EQ(count(stacked, UP, {0, 10, 2, 5}), 10) << std::hex << at(stacked, 0, 12);
  EXPECT_EQ(count(stacked, BLUE, {3, 0, 2, 20}), 40);
}

TEST(Helpers, IconButtonTooltipAndIcon) {
  static TestApp t;
  fw::set_assets(t.app, std::make_shared<theme::Assets>());
  theme::Theme th = theme::Theme::from(theme::LIGHT);
  // A black foreground makes the hover tints grey over white: 255 × 0.92 ≈ 235 = 0xEB when
  // hovered, and 255 × 0.86 ≈ 219 = 0xDB when pressed.
  th.fg = Hsla::rgb(0x000000);
  TestWindow w(t.app, {100, 100}, [&](Window&, App&) {
    return div().flex().items_start().size_full().bg(white()).children(theme::icon_button("close", "x", th),
                                                                       theme::icon("check", red, 40));
  });
  w.frame();
  Bounds b = w.bounds("close");
  EXPECT_EQ(b.size, (Size{28, 28}));
  // The point 2,2 is inside the 28-px button, and pixel 14,2 is on its top edge midway across.
  w->mouse_move({2, 2});
  QImage hovered = w.frame();
  EXPECT_EQ(hovered.pixel(14, 2) & 0xFFFFFF, 0xEBEBEBu);  // black at 8 % over white
  w->mouse_down({2, 2});
  EXPECT_EQ(w.frame().pixel(14, 2) & 0xFFFFFF, 0xDBDBDBu);  // 14 % while pressed
  w->mouse_up({2, 2});
  QImage img = w.frame();
  // The 40-px check icon follows the 28-px button, so its pixels are counted from x = 28.
  EXPECT_GT(count(img, RED, {28, 0, 40, 40}), 30);  // the check mark in red

  // The tooltip is the root of its own window, so its style can be read straight off the root
  // node.
  TestWindow tipw(t.app, {200, 60}, [&](Window& win, App& app) { return theme::Tip("Blocked").render(win, app); });
  tipw.frame();
  const Node* root = tipw->root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->style.padding[0], px(4));
  EXPECT_EQ(root->style.padding[1], px(8));
  EXPECT_EQ(root->style.radius[0], 6);
  ASSERT_EQ(root->style.shadows.size(), 2u);
  EXPECT_EQ(root->style.shadows[1].spread, -2);
  EXPECT_EQ(root->text.size, 11);
  EXPECT_EQ(root->style.text.family, std::string(SYSTEM_FONT));
}
