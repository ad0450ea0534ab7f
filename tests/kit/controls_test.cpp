// The kit's controls, rows and figures on a laid-out window, the connection
// details, and a PNG of them in both palettes.
#include <gtest/gtest.h>

#include <QPainter>
#include <tuple>

#include "framework/bytes.h"
#include "framework/harness.h"
#include "kit_app.h"
#include "kit/details.h"
#include "kit/ui.h"

using namespace fw;
using fw::harness::TestApp;
using fw::harness::TestWindow;

namespace {

using Kit = KitApp;

// Walks the tree depth first and appends the content of each Text node followed by "|", so tests
// can search the visible strings by substring; a badge showing "M" gives exactly "M|".
void collect(const Node& n, std::string& out) {
  if (n.kind == Kind::Text) out += n.content + "|";
  for (auto& c : n.children) collect(c.node(), out);
}
// A null node gives an empty string, so a missing element turns a later find() check into a plain
// failure instead of a crash.
std::string texts(const Node* n) {
  std::string out;
  if (n) collect(*n, out);
  return out;
}
// A missing id is recorded as a test failure naming the id, and a shared default-built Node is
// returned so the caller can still read style and children without crashing.
const Node& node(TestWindow& w, const ElementId& id) {
  const Node* n = w->find(id);
  EXPECT_NE(n, nullptr) << id.text();
  static Node none;
  return n ? *n : none;
}
// Hits the centre of the bounds from the last frame, so it must follow a w.frame(); the move
// before the press makes the target hovered, which later hover checks rely on.
void press(TestWindow& w, const ElementId& id) {
  Bounds b = w.bounds(id);
  Point c{b.left() + b.size.width / 2, b.top() + b.size.height / 2};
  w->mouse_move(c);
  w->mouse_down(c);
  w->mouse_up(c);
}

}  // namespace

// page is zero-based and count is the total, so page 0 of 1 must show "1/1" with both ends dimmed,
// and page 2 of 5 must show "3/5" with both ends live.
TEST_F(Kit, PagerDisablesItsEndsAndReportsSteps) {
  size_t page = 0, count = 1;
  std::vector<int> steps;
  TestWindow w(t.app, {300, 60}, [&](Window& win, App&) {
    theme::Theme th = theme::Theme::of(win);
    // The factory is called with each arrow's step and returns that arrow's handler; the handler
    // captures the step by value so each arrow reports its own direction.
    return div().id("root").flex().child(ui::pager("pg", page, count, [&](int step) -> MouseFn {
      return [&steps, step](const MouseEvent&, Window&, App&) { steps.push_back(step); };
    }, th));
  });
  // The first frame lays the pager out, giving press() its bounds.
  w.frame();
  EXPECT_NE(texts(w->find("root")).find("1/1"), std::string::npos);
  for (int i : {0, 1}) {
    // Index 0 and index 1 are the two arrows; on a single page both are dimmed to 0.4 opacity,
    // stay 22 px high, and a press on them must not reach the callback.
    EXPECT_FLOAT_EQ(node(w, {"pg", i}).style.opacity, 0.4f);
    EXPECT_EQ(w.bounds({"pg", i}).size.height, 22);
    press(w, {"pg", i});
  }
  EXPECT_TRUE(steps.empty());
  // page and count are captured by reference in the render closure, so changing them and then
  // refreshing rebuilds the pager with the new values.
  page = 2;
  count = 5;
  w->refresh();
  w.frame();
  EXPECT_NE(texts(w->find("root")).find("3/5"), std::string::npos);
  press(w, {"pg", 0});
  press(w, {"pg", 1});
  // Index 0 steps back with -1 and index 1 steps forward with +1.
  EXPECT_EQ(steps, (std::vector<int>{-1, 1}));
  EXPECT_FLOAT_EQ(node(w, {"pg", 1}).style.opacity, 1);
}

// Each spin has two buttons, at index -1 and index 1, and reports the pressed index through its
// own callback, tagged here with the spin's name.
TEST_F(Kit, SpinsToggleAndSegmentsReportThroughTheirCallbacks) {
  std::vector<std::string> got;
  bool flag = true;
  TestWindow w(t.app, {420, 200}, [&](Window& win, App&) {
    theme::Theme th = theme::Theme::of(win);
    // The name is captured by value so each spin's handler keeps its own tag after the render
    // closure returns.
    auto step = [&](std::string name) {
      return [&got, name](int s, Window&, App&) { got.push_back(name + std::to_string(s)); };
    };
    return div().flex_col().gap(4).children(
        ui::spin("host", "Ping host", "1.1.1.1", step("host"), th),
        ui::spin("cap", "Cap", "100 GB", step("cap"), th),
        ui::toggle("bits", "Show bits", flag, [&](bool v, Window&, App&) { got.push_back(v ? "on" : "off"); }, th),
        div().id("segs").w(120).flex().children(
            ui::seg_btn({"seg", 0}, true, "Today", th),
            ui::seg_btn({"seg", 1}, false, "A very long segment label that cannot fit", th)));
  });
  w.frame();
  press(w, {"cap", 1});
  press(w, {"host", -1});
  // press() left the pointer over host's -1 button, so it is hovered, while cap's -1 button, which
  // was never touched, is not.
  EXPECT_TRUE(w->is_hovered({"host", -1}));
  EXPECT_FALSE(w->is_hovered({"cap", -1}));  // same index, its own state
  // The toggle starts on (flag is true), so one press reports "off".
  press(w, "bits");
  EXPECT_EQ(got, (std::vector<std::string>{"cap1", "host-1", "off"}));
  // A spin button is 24 px high and at least 24 px wide.
  EXPECT_EQ(w.bounds({"host", 1}).size.height, 24);
  EXPECT_GE(w.bounds({"host", 1}).size.width, 24);
  // The long segment is cut inside its container.
  EXPECT_LE(w.bounds({"seg", 1}).right(), w.bounds("segs").right() + 0.5f);
  // The long segment stays visible with a positive width after being cut.
  EXPECT_GT(w.bounds({"seg", 1}).size.width, 0);
}

TEST_F(Kit, ShortSelectedSegmentKeepsItsLabelBesideALongOne) {
  // In 200 px "Today" looks as it does alone; the long label takes the rest
  // and is cut.
  std::string long_label = "Monthly average over the whole billing period";
  // Renders one row of segments of the given width inside 8 px of padding and returns the image
  // with the bounds of both segments.
  auto frame = [&](float width, bool with_long) {
    TestWindow w(t.app, {260, 40}, [&](Window& win, App&) {
      theme::Theme th = theme::Theme::of(win);
      auto row = div().id("segs").w(width).flex().child(ui::seg_btn({"seg", 0}, true, "Today", th));
      if (with_long) row.child(ui::seg_btn({"seg", 1}, false, long_label, th));
      return div().size_full().bg(th.track).p(8).child(std::move(row));
    });
    QImage img = w.frame();
    return std::tuple{img, w.bounds({"seg", 0}), w.bounds({"seg", 1})};
  };
  // When the long segment is left out, the second bounds are unused.
  auto [alone, today_alone, none] = frame(240, false);
  auto [shared, today, other] = frame(200, true);
  // "Today" must have the same size at 240 px alone as at 200 px beside the long label, so the
  // long label alone gives way.
  ASSERT_EQ(today.size, today_alone.size);
  QRect crop(static_cast<int>(today.left()), static_cast<int>(today.top()), static_cast<int>(today.size.width),
             static_cast<int>(today.size.height));
  // Pixels under "Today" must match exactly, so the short label is neither cut nor moved.
  EXPECT_EQ(shared.copy(crop), alone.copy(crop));
  // 8 px padding plus a 200 px row puts the row's right edge at 208, where the long segment must
  // end.
  EXPECT_NEAR(other.right(), 208, 0.5f);
  // The long segment gets at most what is left of the 200 px after "Today".
  EXPECT_LT(other.size.width, 200 - today.size.width + 0.5f);
}

TEST_F(Kit, FieldBorderFollowsFocusAndSwitchTrackFollowsThePalette) {
  // The placeholder is "Search networks" and the limit is 40 characters.
  auto view = std::make_shared<field::FieldView>("Search networks", 40);
  // A second focusable element, so a click on it takes focus away from the field.
  FocusHandle other;
  TestWindow w(t.app, {300, 120}, [&](Window& win, App& app) {
    theme::Theme th = theme::Theme::of(win);
    return div().flex_col().gap(6).children(ui::field(view, win, app, th).id("box"),
                                            div().id("other").h(20).track_focus(other),
                                            div().id("off").child(ui::switch_(false, th)),
                                            div().id("on").child(ui::switch_(true, th)));
  });
  // Every check runs in both palettes, with the theme re-read after each appearance change.
  for (Appearance a : {Appearance::Dark, Appearance::Light}) {
    w->set_appearance(a);
    w.frame();
    theme::Theme th = theme::Theme::of(w.window());
    // The off track is the foreground colour at 0.16 opacity in dark and 0.10 in light, and the on
    // track is the ink colour.
    EXPECT_EQ(node(w, "off").children[0].node().style.background, th.fg.opacity(a == Appearance::Dark ? 0.16f : 0.10f));
    EXPECT_EQ(node(w, "on").children[0].node().style.background, th.ink);
    EXPECT_EQ(w.bounds("off").size.height, 18);
    EXPECT_EQ(node(w, "box").style.border_color, th.border);
    // A click focuses the field and the next frame must show the ink border; a click on "other"
    // moves focus away and brings back the plain border.
    w.click("box");
    w.frame();
    EXPECT_EQ(node(w, "box").style.border_color, th.ink);
    w.click("other");
    w.frame();
    EXPECT_EQ(node(w, "box").style.border_color, th.border);
  }
}

// A 400 px row with a long name, a text detail and an amount of 1234567 out of 5000000.
TEST_F(Kit, RowTruncatesItsNameWhileBarAndAmountKeepTheirWidths) {
  TestWindow w(t.app, {400, 80}, [&](Window& win, App&) {
    theme::Theme th = theme::Theme::of(win);
    return div().w(400).child(ui::row({"app", 3}, ui::app_icon("Mail", th.accent, 28, th),
                                      "A name far too long for its column of the list row here",
                                      fw::text("12 connections"), 1234567, 5000000, th.accent, th));
  });
  w.frame();
  Bounds row = w.bounds({"app", 3});
  EXPECT_EQ(row.size.width, 400);
  const Node& r = node(w, {"app", 3});
  // The row has four children; the checks below rely on this order.
  ASSERT_EQ(r.children.size(), 4u);
  // Children 1 and 2 keep at least 120 and 60 px despite the long name.
  EXPECT_GE(r.children[1].node().bounds.size.width, 120);
  EXPECT_GE(r.children[2].node().bounds.size.width, 60);
  // The last child is exactly 92 px and ends at least 10 px inside the row's right edge.
  EXPECT_EQ(r.children[3].node().bounds.size.width, 92);
  EXPECT_LE(r.children[3].node().bounds.right(), row.right() - 10 + 0.5f);
  // The amount 1234567 is written with one decimal as "1.2 MB".
  EXPECT_NE(texts(&r).find("1.2 MB"), std::string::npos);
}

TEST_F(Kit, AFittedLineLeavesOutWholePartsFromItsEnd) {
  float width = 400;
  TestWindow w(t.app, {400, 80}, [&](Window& win, App&) {
    theme::Theme th = theme::Theme::of(win);
    // pair_parts gives the two byte parts, here "73.6 MB" and "1.2 GB"; the share appended after
    // them makes three parts.
    auto parts = ui::pair_parts(73'600'000, 1'234'567'890, th);
    parts.push_back(div().child(" · 12.3%"));
    return div().size_full().child(div().w(width).child(ui::fit_line(std::move(parts), 11).id("line")));
  });
  // At 400 px all three parts fit, so their right edges give the room each count of parts needs.
  w.frame();
  const Node& line = node(w, "line");
  ASSERT_EQ(line.children.size(), 3u);
  // The room needed to show parts 0 through i, measured from the line's left edge.
  auto right_of = [&](size_t i) { return line.children[i].node().bounds.right() - line.bounds.left(); };
  // Room for all three, for the pair, for the download only.
  float all = right_of(2), pair = right_of(1), down = right_of(0);  // `line` goes with the next render
  // One pixel more than all three needs shows three, one pixel less shows two, one less than the
  // pair shows one, and exactly the download's width still shows it.
  for (auto [room, shown] : std::vector<std::pair<float, size_t>>{{all + 1, 3}, {all - 1, 2}, {pair - 1, 1}, {down, 1}}) {
    width = room;
    w->refresh();
    w.frame();
    const Node& l = node(w, "line");
    // Font size 11 at a line height of 1.3 gives 14.3 px, one line, whatever the width.
    EXPECT_NEAR(l.bounds.size.height, 11 * 1.3f, 0.01) << room;  // one line
    for (size_t i = 0; i < 3; ++i) {
      Bounds b = l.children[i].node().bounds;
      if (i < shown) {
        EXPECT_EQ(b.top(), l.bounds.top()) << room << " part " << i;
        EXPECT_LE(b.right(), l.bounds.right() + 0.01f) << room << " part " << i;
      } else {
        EXPECT_GE(b.top(), l.bounds.bottom()) << room << " part " << i;  // on a hidden line
      }
    }
  }
  // Parts left out are moved off the line, not removed, so their text is still in the tree.
  std::string all_texts = texts(w->find("line"));
  EXPECT_NE(all_texts.find("73.6 MB"), std::string::npos);
  EXPECT_NE(all_texts.find("1.2 GB"), std::string::npos);
}

TEST(Figures, ByteSizesWithOneDecimal) {
  // 1250 and 1350 both fall exactly on a half, pinning down how ties round: "1.2 kB" and "1.4 kB".
  for (auto [n, s] : std::vector<std::pair<uint64_t, std::string>>{{0, "0 B"},
                                                                  {999, "999 B"},
                                                                  {1000, "1 kB"},
                                                                  {1500, "1.5 kB"},
                                                                  {1250, "1.2 kB"},
                                                                  {1350, "1.4 kB"},
                                                                  {1234567, "1.2 MB"},
                                                                  {999999, "1000.0 kB"},
                                                                  {1000000000000, "1 TB"},
                                                                  {1999999, "2.0 MB"}})
    EXPECT_EQ(fw::fmt_bytes(n, 1), s);
}

TEST(Figures, RailShareAndBadgeLetter) {
  // A zero value still gets a share of 0.005 of a positive maximum, a value above the maximum is
  // capped at 1, and a maximum of zero or less gives 0.
  EXPECT_DOUBLE_EQ(ui::rail_fraction(0, 500), 0.005);
  EXPECT_DOUBLE_EQ(ui::rail_fraction(250, 500), 0.5);
  EXPECT_DOUBLE_EQ(ui::rail_fraction(900, 500), 1);
  EXPECT_DOUBLE_EQ(ui::rail_fraction(5, 0), 0);
  EXPECT_DOUBLE_EQ(ui::rail_fraction(5, -1), 0);
  // The badge letter is the first character in upper case under full case mapping, so "ß" becomes
  // "SS" and an accented or non-BMP letter keeps its own upper form.
  EXPECT_EQ(ui::initial("zoom"), "Z");
  EXPECT_EQ(ui::initial("\u00dfa"), "SS");
  EXPECT_EQ(ui::initial("\u00e9mile"), "\u00c9");
  EXPECT_EQ(ui::initial("\U00010428x"), "\U00010400");  // Deseret: a surrogate pair in UTF-16
  // An empty name gives "?".
  EXPECT_EQ(ui::initial(""), "?");
}

// The loader counts calls: "mail" misses and must be drawn as a letter badge, "Has" gets the logo
// PNG and must be drawn as an image.
TEST_F(Kit, AppIconFallsBackToTheBadgeAndRemembersTheMiss) {
  int loads = 0;
  // icon_cache() is shared by everything that draws app icons, so the loader is cleared again at
  // the end of the test.
  ui::icon_cache().set_loader([&](const std::string& app) -> std::optional<fw::Image> {
    ++loads;
    if (app == "Has") return fw::Image{std::make_shared<const std::string>(std::string(theme::logo_png()))};
    return std::nullopt;
  });
  TestWindow w(t.app, {200, 100}, [&](Window& win, App&) {
    theme::Theme th = theme::Theme::of(win);
    return div().flex().children(div().id("a").child(ui::app_icon("mail", th.accent, 40, th)),
                                 div().id("b").child(ui::app_icon("Has", th.accent, 20, th)));
  });
  // Two rendered frames, yet only one load per app: a miss is cached as well as a hit.
  w.frame();
  w->refresh();
  w.frame();
  EXPECT_EQ(loads, 2);  // one per app, never retried
  const Node& badge = node(w, "a").children[0].node();
  EXPECT_EQ(badge.bounds.size, (Size{40, 40}));
  // A 40 px badge has a corner radius of 0.28 × 40 = 11.2 px.
  EXPECT_FLOAT_EQ(badge.style.radius[0], 0.28f * 40);
  // The lower-case "mail" gives the upper-case letter "M".
  EXPECT_EQ(texts(&badge), "M|");
  EXPECT_EQ(node(w, "b").children[0].node().kind, Kind::Img);
  ui::icon_cache().set_loader({});
}

TEST(Details, CellsAndUnknownValues) {
  using Cells = std::vector<std::pair<std::string, std::string>>;
  // With no details, each of the five cells shows an en dash.
  EXPECT_EQ(monitor::detail_cells({}), (Cells{{"Interface", "\u2013"},
                                              {"Local IP", "\u2013"},
                                              {"Public IP", "\u2013"},
                                              {"Router", "\u2013"},
                                              {"DNS", "\u2013"}}));
  networks::Details d;
  d.interface = "en0";
  d.local = "192.168.1.20";
  d.router = "192.168.1.1";
  // An empty location leaves the public address on its own.
  d.public_ip = networks::Public{"203.0.113.9", ""};
  d.dns = {"192.168.1.1"};
  auto c = monitor::detail_cells(d);
  EXPECT_EQ(c[0].second, "en0");  // no port name: the interface alone
  EXPECT_EQ(c[2].second, "203.0.113.9");
  EXPECT_EQ(c[4].second, "192.168.1.1");
  d.port = "Wi-Fi";
  // A port name puts the interface in parentheses after it, a location is appended after " · ",
  // and several DNS servers are joined with ", ".
  d.public_ip->location = "Lisbon, PT";
  d.dns = {"1.1.1.1", "9.9.9.9", "8.8.8.8"};
  c = monitor::detail_cells(d);
  EXPECT_EQ(c[0].second, "Wi-Fi (en0)");
  EXPECT_EQ(c[2].second, "203.0.113.9 \u00b7 Lisbon, PT");
  EXPECT_EQ(c[4].second, "1.1.1.1, 9.9.9.9, 8.8.8.8");
}

// Three columns for five cells give a first row of three and a second row of two starting at the
// left edge.
TEST_F(Kit, DetailsGridFillsRowByRowAndTruncates) {
  networks::Details d;
  d.interface = "wlp2s0";
  d.port = "Wi-Fi";
  d.dns = {"2001:db8::53", "2001:db8::54", "192.0.2.53", "198.51.100.53"};
  TestWindow w(t.app, {400, 200}, [&](Window& win, App&) {
    return div().w(360).child(monitor::details(d, 3, theme::Theme::of(win)));
  });
  w.frame();
  const Node& grid = w->root()->children[0].node();
  // The grid is the only child of the 360 px wrapper and holds one element per cell.
  ASSERT_EQ(grid.children.size(), 5u);
  EXPECT_EQ(grid.style.grid_cols, 3);
  // The first border width is 1.
  EXPECT_EQ(grid.style.border[0], 1);
  auto cell = [&](size_t i) { return grid.children[i].node().bounds; };
  EXPECT_EQ(cell(0).top(), cell(2).top());
  EXPECT_GT(cell(3).top(), cell(0).bottom());
  EXPECT_EQ(cell(3).left(), cell(0).left());
  EXPECT_LE(cell(4).right(), 360.5f);  // the long DNS list stays in its cell
}

// Draws every control in both palettes into one sheet saved as "kit_controls".
TEST_F(Kit, RendersControlsAndRowsInBothPalettes) {
  PaletteSheet out(500, 760);
  int x = 0;
  auto search = std::make_shared<field::FieldView>("Search apps", 40);
  auto filled = std::make_shared<field::FieldView>("", 40);
  // One field starts empty to show its placeholder; the other starts with text so the key presses
  // below have something to move over and select.
  filled->model.set_text("Home Wi-Fi");
  for (Appearance a : {Appearance::Dark, Appearance::Light}) {
    TestWindow w(t.app, {500, 760}, [&](Window& win, App& app) {
      theme::Theme th = theme::Theme::of(win);
      auto noop = [](int, Window&, App&) {};
      // Each palette is rendered in a fresh window with its own theme, so the colours are read
      // from that palette.
      return div().size_full().bg(th.bg).text_color(th.fg).p(16).flex_col().gap(10).children(
          ui::view_head("Overview", "Today, 14 December", ui::pill("Metered", fw::Hsla::rgb(0xFFB020), th), th),
          div().flex().gap(8).items_center().children(
              ui::btn_base("b", th).child("Export"), ui::ghost_btn("g", th).child("Ghost"),
              div().flex().p(2).rounded(9).bg(th.track).children(ui::seg_btn({"s", 0}, true, "Download", th),
                                                                  ui::seg_btn({"s", 1}, false, "Upload", th)),
              ui::check(false, th), ui::check(true, th), ui::switch_(false, th), ui::switch_(true, th)),
          ui::toggle("bits", "Show speeds in bits", true, [](bool, Window&, App&) {}, th),
          ui::spin("cap", "Cap", "100 GB", noop, th),
          div().flex().gap(8).children(div().w(200).child(ui::field(search, win, app, th)),
                                       div().w(200).child(ui::field(filled, win, app, th).id("filled"))),
          ui::pager("pg", 1, 4, [](int) { return MouseFn([](const MouseEvent&, Window&, App&) {}); }, th),
          div().flex().gap(10).children(ui::stat("Today", "1.2 GB", "↓ 1.0 GB ↑ 200 MB", th).flex_1(),
                                        ui::stat("Speed", "3.4 MB/s", ui::pair_speed(th, 3.4e6, 2.1e5), th).flex_1()),
          ui::titled("Apps", ui::section("TOP 3", th), th).children(
              ui::row({"r", 0}, ui::app_icon("Firefox", th.accent, 28, th), "Firefox", ui::pair(912000000, 45000000, th),
                      957000000, 957000000, th.accent, th),
              ui::row({"r", 1}, ui::app_icon("mail", th.green, 28, th), "Mail", fw::text("3 hosts"), 120000000,
                      957000000, th.green, th),
              ui::row({"r", 2}, ui::badge("", th.fg, th), "Unknown", fw::text("–"), 0, 957000000, th.fg, th)),
          div().w(300).child(ui::split_bar(3, 1, th, 6)),
          ui::empty("No traffic yet", th),
          monitor::details(networks::Details{"wlp2s0", "Wi-Fi", {"192.168.1.1"}, "192.168.1.20", "192.168.1.1",
                                             networks::Public{"203.0.113.9", "Lisbon, PT"}},
                           3, th));
    });
    // The appearance is set before the first frame so the window never renders in the other
    // palette.
    w->set_appearance(a);
    w.frame();
    // Focuses the filled field; alt-left moves the caret back one word and shift-alt-left selects
    // one more word, so the sheet shows a caret and a selection.
    w.click("filled");
    w->key_down("alt-left");
    w->key_down("shift-alt-left");
    // Hovers the Mail row so its hover style is in the picture, then renders again to show all of
    // this.
    w.hover({"r", 1});
    w.frame();
    // x puts the dark render first and the light one second.
    out.add(x++, w);
  }
  out.save("kit_controls");
}

TEST(Contrast, FollowsTheRelativeLuminanceOfBothColours) {
  // The ratio is symmetric, and white on black reaches the maximum of 21.
  EXPECT_NEAR(theme::contrast(white(), black()), 21, 0.01);
  EXPECT_NEAR(theme::contrast(black(), white()), 21, 0.01);
  // Grey 0x767676 on white gives 4.54, just above the 4.5 threshold that the pill test checks.
  EXPECT_NEAR(theme::contrast(Hsla::rgb(0x767676), white()), 4.54, 0.01);
  // A colour against itself gives 1.
  EXPECT_NEAR(theme::contrast(Hsla::rgb(0x2F6BFF), Hsla::rgb(0x2F6BFF)), 1, 0.001);
  // Half-opaque red over white gives a fully opaque result: red stays at 255, and green and blue
  // become half of 255, which comes out as 0x80.
  EXPECT_EQ(theme::over(Hsla::rgb(0xFF0000).opacity(0.5f), white()).argb(), 0xFFFF8080u);
}

// A pill's text stands out from its tint by 4.5:1 on either palette, and
// keeps its hue; a colour that already stands out keeps its shade.
TEST(Pill, ItsTextStandsOutFromItsTintOnEitherPalette) {
  const uint32_t tones[] = {0xFFB020, 0xFF3300, 0x12B886, 0x2F6BFF};
  // Every tone is checked against both palette tables.
  for (const auto& table : {theme::LIGHT, theme::DARK})
    for (uint32_t tone : tones) {
      theme::Theme th = theme::Theme::from(table);
      Hsla colour = Hsla::rgb(tone);
      fw::Element pill = ui::pill("Waiting", colour, th);
      const fw::Style& s = pill.node().style;
      ASSERT_TRUE(s.background && s.text.color);
      // The tint may be see-through, so it is first laid over the card colour and the text is
      // measured against the result.
      Hsla text = *s.text.color, under = theme::over(*s.background, th.card);
      // The text must reach 4.5:1 against its tint.
      EXPECT_GE(theme::contrast(text, under), 4.5f) << std::hex << tone;
      // The text may change shade to reach that contrast but must keep its hue within 0.01.
      EXPECT_NEAR(text.h, colour.h, 0.01f) << std::hex << tone;
    }
  theme::Theme dark = theme::Theme::from(theme::DARK);
  // On the dark palette the amber tone already stands out, so the text keeps that exact colour.
  EXPECT_EQ(ui::pill("Waiting", Hsla::rgb(0xFFB020), dark).node().style.text.color, Hsla::rgb(0xFFB020));
}
