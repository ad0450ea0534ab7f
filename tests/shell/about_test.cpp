// The About window: its texts and layout on the laid-out tree, its window
// options, one window at most, and PNGs in both palettes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include "build_settings.h"
#include "framework/host.h"
#include "kit_app.h"
#include "shell/about.h"

namespace {

using fw::harness::TestWindow;

// The destructor closes every window the app holds and runs posted work, so closes finish before
// KitApp tears down.
struct AboutWindow : KitApp {
  ~AboutWindow() override {
    for (fw::Window* w : fw::windows(t.app)) w->close();
    t.loop.run_posted();
  }
  TestWindow w{t.app, {340, 410}, [](fw::Window&, fw::App&) { return std::make_shared<about::About>(); }};
};

// The texts under a node, each followed by "|".
std::string texts(const fw::Node& n) {
  // Walks depth-first, with a node's own text before its children's, so the string follows the
  // tree's order.
  std::string out = n.kind == fw::Kind::Text ? n.content + "|" : "";
  for (auto& c : n.children) out += texts(c.node());
  return out;
}

TEST_F(AboutWindow, ShowsTheLogoNameVersionAndTaglineCentredInAColumn) {
  // Lays out the tree so the texts and bounds below are up to date.
  w.frame();
  EXPECT_EQ(texts(*w->root()), std::string(build::PRODUCT) + "|Version " + build::VERSION +
                                   "|See where your data goes,|by day and by app.|");
  // Pins the version so the expected text above is fixed.
  EXPECT_EQ(std::string(build::VERSION), "2.0.5");
  fw::Bounds logo = w.bounds("logo");
  EXPECT_EQ(logo.size, (fw::Size{112, 112}));
  // The logo is centred: (340 − 112) / 2 = 114.
  EXPECT_FLOAT_EQ(logo.left(), (340 - 112) / 2.f);
  // Top to bottom with the gaps of their margins; the column sits in the middle.
  fw::Bounds name = w.bounds("name"), version = w.bounds("version"), tagline = w.bounds("tagline");
  EXPECT_FLOAT_EQ(name.top(), logo.bottom() + 14);
  // One line of 34-point text at line height 1.1, which is 37.4.
  EXPECT_FLOAT_EQ(name.size.height, 34 * 1.1f);
  EXPECT_FLOAT_EQ(version.top(), name.bottom() + 4);
  EXPECT_FLOAT_EQ(tagline.top(), version.bottom() + 14);
  // Two lines of 15-point text at line height 1.5: 2 × 15 × 1.5 = 45.
  EXPECT_FLOAT_EQ(tagline.size.height, 2 * 15 * 1.5f);  // two lines
  // The space above the logo equals the space below the tagline within one pixel, so the column is
  // centred vertically.
  EXPECT_NEAR(logo.top() - 0, 410 - tagline.bottom(), 1);
}

TEST_F(AboutWindow, UsesThePaletteOfTheWindowsAppearance) {
  // Each appearance is set and laid out again, then compared with a Theme built from the matching
  // table.
  for (auto [a, dark] : {std::pair{fw::Appearance::Dark, true}, std::pair{fw::Appearance::Light, false}}) {
    w->set_appearance(a);
    w.frame();
    const fw::Node& root = *w->root();
    theme::Theme t = theme::Theme::from(dark ? theme::DARK : theme::LIGHT);
    EXPECT_EQ(root.style.background, t.bg);
    // The first child's first shadow is the ink colour at 30 % opacity.
    EXPECT_EQ(root.children[0].node().style.shadows.at(0).color, t.ink.opacity(0.3f));
    EXPECT_EQ(w->find("version")->style.text.color, t.muted);
  }
}

TEST_F(AboutWindow, PngInBothPalettes) {
  // Column 0 holds the light rendering and column 1 the dark one, saved under the name "about".
  PaletteSheet sheet(340, 410);
  w->set_appearance(fw::Appearance::Light);
  sheet.add(0, w);
  w->set_appearance(fw::Appearance::Dark);
  sheet.add(1, w);
  sheet.save("about");
}

TEST_F(AboutWindow, HasAFixedTitledWindowThatCannotBeMinimised) {
  // The options are checked without opening a window.
  fw::WindowOptions o = about::options();
  EXPECT_EQ(o.title, std::string("About ") + build::PRODUCT);
  EXPECT_EQ(o.size, (fw::Size{340, 410}));
  EXPECT_TRUE(o.centred);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.minimizable);
  EXPECT_FALSE(o.menu_bar);
  EXPECT_FALSE(o.transparent);
  EXPECT_TRUE(o.focus);
}

TEST_F(AboutWindow, OpeningAgainLeavesOneAboutWindowAndBringsItToFront) {
  about::open(t.app);
  fw::WindowOptions other;
  other.title = "Other";
  // A second window is opened and becomes active first, so the next about::open must raise the
  // existing About window rather than open another.
  fw::Window* second = fw::open_window(t.app, other, [](fw::Window&, fw::App&) {
    return std::make_shared<fw::FnView>([](fw::Window&, fw::App&) { return fw::div(); });
  });
  // Lets window activation settle before the active state is checked.
  QCoreApplication::processEvents();
  ASSERT_TRUE(second->is_active());
  about::open(t.app);
  QCoreApplication::processEvents();
  size_t abouts = 0;
  for (fw::Window* w : fw::windows(t.app))
    if (w->view_as<about::About>()) {
      ++abouts;
      EXPECT_TRUE(w->is_active());
    }
  EXPECT_EQ(abouts, 1u);
  EXPECT_FALSE(second->is_active());
}

TEST_F(AboutWindow, StaysUpWhenAskedToMinimise) {
  about::open(t.app);
  QWindow* shown = fw::harness::shown_window("About Purlow");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->size(), QSize(340, 410));
  EXPECT_FALSE(shown->flags() & Qt::WindowMinimizeButtonHint);
  // The About window is the only window open here, so front() is it.
  fw::windows(t.app).front()->minimize();
  // The request to minimise is ignored: the window's states never gain WindowMinimized.
  EXPECT_FALSE(shown->windowStates() & Qt::WindowMinimized);
}

}  // namespace
