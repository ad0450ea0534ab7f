// Renders the kit sheet: both palettes with the 21 tinted icons, the dither
// levels, bars, a speed graph, icon buttons, type specimens and a tooltip,
// into kit_sheet.png and kit_sheet@2x.png in the build folder.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>

#include "framework/harness.h"
#include "framework/text.h"
#include "kit/theme.h"
#include "kit_app.h"

using namespace fw;
using fw::harness::TestApp;
using fw::harness::TestWindow;

namespace {

// Caption shared by every section of the sheet: the mono family at 10.5 px and weight 500, in the
// theme's muted colour.
Element label(const std::string& s, const theme::Theme& t) {
  return div().font(theme::PAPER_MONO).text_size(10.5f).weight(500).text_color(t.muted).child(s);
}

// Reads the theme from the window on each render, so the same builder gives the dark or the light
// sheet depending on the appearance set before the frame. The ids "icon"/i and "logo" are what the
// test looks up for bounds.
Element sheet(Window& w, App& app) {
  theme::Theme t = theme::Theme::of(w);
  auto icons = div().id("icons").grid(7).gap(8);
  for (size_t i = 0; i < theme::ICONS.size(); ++i) {
    // Tints cycle by index mod 3, e.g. icon 4 gives 4 % 3 = 1, the accent, so all three colours
    // appear across the grid.
    Hsla c = i % 3 == 0 ? t.fg : i % 3 == 1 ? t.accent : t.green;
    // Each icon is drawn at 28 px, the height the test scans from the top of each cell.
    icons.child(div().id("icon", static_cast<int64_t>(i)).flex_col().items_center().gap(4).children(
        theme::icon(theme::ICONS[i].name, c, 28), div().text_size(9).text_color(t.faint).child(theme::ICONS[i].name)));
  }
  auto levels = div().flex().gap(4);
  // Seventeen swatches at density l/16; odd levels use 1-px cells and even levels 2-px cells, e.g.
  // level 5 is density 0.3125 in 1-px cells. The lambda copies t and l because it runs at paint
  // time, after this function has returned.
  for (int l = 0; l <= 16; ++l)
    levels.child(div().size(26).child(canvas([=](Bounds b, Window& win, App& a) {
      theme::paint_dither(win, a, b, t.accent, static_cast<float>(l) / 16, l % 2 ? 1 : 2);
    }).size_full()));
  auto bars = div().flex_col().gap(6).w(300);
  // Five bars side by side: one segment, two segments, a 0.005 sliver, two segments whose
  // fractions add up past 1, and no segments at all.
  for (auto segs : std::vector<std::vector<std::pair<float, Hsla>>>{
           {{0.62f, t.accent}},
           {{0.45f, t.accent}, {0.3f, t.green}},
           {{0.005f, t.fg}},
           {{0.5f, t.accent}, {0.7f, t.green}},
           {}})
    bars.child(div().h(6).w_full().child(theme::dither_bar(segs, t.track)));
  std::vector<std::pair<double, double>> samples;
  // Download swings 40000 ± 30000, plus 20000 on every fifth sample, so it is at most 90000.
  // Upload swings 12000 ± 9000, at most 21000. Even stacked, 111000 stays under the 137500 scale
  // passed below.
  for (int i = 0; i < 120; ++i)
    samples.emplace_back(40000 + 30000 * std::sin(i / 7.0) + 20000 * (i % 5 == 0),
                         12000 + 9000 * std::cos(i / 5.0));
  auto buttons = div().flex().gap(4).children(theme::icon_button("b-settings", "settings", t),
                                               theme::icon_button("b-export", "export", t),
                                               theme::icon_button("b-x", "x", t));
  auto type = div().flex_col().gap(2).text_color(t.fg);
  // The same string at four weights in both families, aligned on the baseline, so each face can be
  // compared with the system font.
  for (float wgt : {400.f, 500.f, 600.f, 700.f})
    type.child(div().flex().gap(12).items_baseline().children(
        div().font(theme::PAPER_MONO).text_size(16).weight(wgt).child("Paper Mono " + std::to_string(static_cast<int>(wgt))),
        div().text_size(13).weight(wgt).child("System UI 1.2 GB ↓")));
  return div()
      .id("sheet")
      .flex_col()
      .size_full()
      .p(20)
      .gap(12)
      .bg(t.bg)
      .text_color(t.fg)
      .children(div().flex().items_center().gap(10).children(
                    img("logo.png").id("logo").size(36).flex_none(),
                    div().font(theme::PAPER_MONO).text_size(22).weight(500).line_height(1.15f).child("Purlow kit")),
                label("ICONS", t), std::move(icons), label("DITHER LEVELS 0..16", t), std::move(levels),
                label("BARS", t), std::move(bars), label("SPEED GRAPH", t),
                div().h(36).w(300).child(theme::speed_graph(samples, t, 1.25 * 110000)), label("BUTTONS", t),
                std::move(buttons), label("TYPE", t), std::move(type),
                div().flex().child(theme::Tip("Blocked 3 connections to api.example.net").render(w, app)));
}

}  // namespace

TEST(KitSheet, RendersBothPalettes) {
  TestApp t;
  ASSERT_TRUE(theme::load_fonts(t.app).ok());
  set_assets(t.app, std::make_shared<theme::Assets>());
  PaletteSheet out(520, 760);
  int x = 0;
  for (Appearance a : {Appearance::Dark, Appearance::Light}) {
    // A fresh window per appearance. The first frame lays out the tree so hover can find the
    // bounds of "b-export"; the second frame captures the hovered state.
    TestWindow w(t.app, {520, 760}, sheet);
    w->set_appearance(a);
    w.frame();
    w.hover("b-export");  // one button under the pointer
    QImage img = w.frame();
    theme::Theme th = theme::Theme::of(w.window());
    // Every icon cell holds ink of its own colour.
    for (size_t i = 0; i < theme::ICONS.size(); ++i) {
      Bounds b = w.bounds({"icon", static_cast<int64_t>(i)});
      int inked = 0;
      // Only the top 28 rows of the cell, the icon itself, are scanned. With alpha masked off, any
      // pixel whose colour differs from the background counts as ink.
      for (int y = static_cast<int>(b.top()); y < static_cast<int>(b.top()) + 28; ++y)
        for (int xx = static_cast<int>(b.left()); xx < static_cast<int>(b.right()); ++xx)
          inked += (img.pixel(xx, y) & 0xFFFFFF) != (th.bg.argb() & 0xFFFFFF);
      EXPECT_GT(inked, 40) << theme::ICONS[i].name;
    }
    Bounds logo = w.bounds("logo");
    EXPECT_EQ(logo.size, (Size{36, 36}));
    // The logo's centre pixel, 18 px into the 36-px box, must not be background, so the image
    // actually drew.
    EXPECT_NE(img.pixel(static_cast<int>(logo.left()) + 18, static_cast<int>(logo.top()) + 18) & 0xFFFFFF,
              th.bg.argb() & 0xFFFFFF);
    // x++ puts dark in column 0 and light in column 1.
    out.add(x++, w);
  }
  out.save("kit_sheet");
}
