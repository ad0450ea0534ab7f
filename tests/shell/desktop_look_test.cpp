// The desktop's light or dark reaches every window through the app's
// palette: the settings portal's preference at start and as it changes, KDE's
// colours on KDE and again when KDE says they changed.
#include "shell/desktop_look.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QGuiApplication>
#include <algorithm>

#include "fake_portal.h"
#include "portal_helper_kit.h"
#include "pages_fixture.h"
#include "private_bus.h"
#include "shell/about.h"
#include "shell/popover.h"

namespace {

using desktop::KdeColours;
using fw::Appearance;

const KdeColours BREEZE_DARK{0x2A2E32, 0xFCFCFC, 0xA1A9B1, 0x3DAEE9, 0xFCFCFC};
const KdeColours BREEZE_LIGHT{0xEFF0F1, 0x232629, 0x7F8C8D, 0x3DAEE9, 0xFFFFFF};

QColor window_colour() { return QGuiApplication::palette().color(QPalette::Window); }

TEST(DesktopPalette, KdesColoursComeFirstThenThePreference) {
  struct Case {
    std::optional<KdeColours> kde;
    std::optional<bool> dark;
    std::optional<QColor> window;
  };
  auto own = [](bool dark) { return shell::palette_of(dark).color(QPalette::Window); };
  for (const Case& c : std::vector<Case>{{BREEZE_DARK, false, QColor(0x2A2E32)},
                                         {BREEZE_LIGHT, true, QColor(0xEFF0F1)},
                                         {BREEZE_DARK, std::nullopt, QColor(0x2A2E32)},
                                         {std::nullopt, true, own(true)},
                                         {std::nullopt, false, own(false)},
                                         {std::nullopt, std::nullopt, std::nullopt}}) {
    auto p = shell::desktop_palette(c.kde, c.dark);
    ASSERT_EQ(p.has_value(), c.window.has_value());
    if (p) {
      EXPECT_EQ(p->color(QPalette::Window), *c.window);
    }
  }
  EXPECT_LT(own(true).lightness(), 128);
  EXPECT_GE(own(false).lightness(), 128);
}

TEST(DesktopPalette, KdesColoursFillTheRolesTheAppPaints) {
  fw::harness::start_qt();
  QPalette p = shell::palette_of(BREEZE_DARK);
  EXPECT_EQ(p.color(QPalette::WindowText), QColor(0xFCFCFC));
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::WindowText), QColor(0xA1A9B1));
  EXPECT_EQ(p.color(QPalette::Highlight), QColor(0x3DAEE9));
  EXPECT_EQ(p.color(QPalette::HighlightedText), QColor(0xFCFCFC));
  // Only the window's background: the rest from the app's own dark table.
  QPalette bare = shell::palette_of(KdeColours{0x101010, {}, {}, {}, {}});
  EXPECT_EQ(bare.color(QPalette::Window), QColor(0x101010));
  EXPECT_EQ(bare.color(QPalette::WindowText), shell::palette_of(true).color(QPalette::WindowText));
  EXPECT_EQ(bare.color(QPalette::Highlight), shell::palette_of(true).color(QPalette::Highlight));
}

// The main window, the popover and About open on Qt's offscreen platform.
struct DesktopLook : pages_test::Pages {
  DesktopLook() {
    popover_records();
    qt_palette = window_colour();
  }
  ~DesktopLook() override {
    for (fw::Window* w : fw::windows(t.app)) w->close();
    t.loop.run_posted();
    QGuiApplication::setPalette(QPalette());
  }
  void open_all() {
    window::open(t.app);
    about::open(t.app);
    popover::toggle(t.app, [] { return std::optional<tray::Anchor>({QPoint(1200, 24), 0, QRect(0, 0, 1280, 800)}); });
    t.loop.settle(t.bg);
    ASSERT_EQ(fw::windows(t.app).size(), 3u);
  }
  // Every open window shows `a` (and there are windows).
  bool all(Appearance a) {
    auto list = fw::windows(t.app);
    return !list.empty() && std::all_of(list.begin(), list.end(), [a](fw::Window* w) { return w->appearance() == a; });
  }
  // Every window shows `a` on a palette whose window colour is `window`,
  // within a deadline that leaves room for three windows' frames in a
  // sanitized build on a loaded machine.
  bool shows(Appearance a, QColor window) {
    return testkit::until([&] { return all(a) && window_colour() == window; }, 30000);
  }
  QColor qt_palette;
  testkit::PrivateBus bus;
};

TEST_F(DesktopLook, ThePortalsPreferenceReachesEveryWindowAndFollowsItsChanges) {
  ASSERT_TRUE(bus.up());
  auto host = bus.connect("portal");
  testkit::FakePortal portal(1);
  ASSERT_TRUE(portal.serve(host));
  open_all();
  EXPECT_TRUE(all(Appearance::Light));
  desktop::SchemeFeed scheme(testkit::PORTAL_HELPER, bus.address().toStdString());
  shell::DesktopLook look(bus.connect("app"), [] { return std::nullopt; }, scheme);
  QColor dark = shell::palette_of(true).color(QPalette::Window);
  QColor light = shell::palette_of(false).color(QPalette::Window);
  EXPECT_TRUE(shows(Appearance::Dark, dark));
  portal.set_scheme(2);
  EXPECT_TRUE(shows(Appearance::Light, light));
  portal.set_scheme(1);
  EXPECT_TRUE(shows(Appearance::Dark, dark));
  // A window opened now opens dark.
  fw::windows(t.app)[1]->close();
  t.loop.run_posted();
  about::open(t.app);
  EXPECT_EQ(fw::windows(t.app).size(), 3u);
  EXPECT_TRUE(all(Appearance::Dark));
  // No preference stated: Qt's own palette again.
  portal.set_scheme(0);
  EXPECT_TRUE(shows(Appearance::Light, qt_palette));
}

TEST_F(DesktopLook, KdesColoursReachEveryWindowAndAreReadAgainWhenKdeSaysTheyChanged) {
  ASSERT_TRUE(bus.up());
  open_all();
  KdeColours colours = BREEZE_DARK;
  int reads = 0;
  desktop::SchemeFeed unknown(testkit::PORTAL_HELPER, std::nullopt);
  shell::DesktopLook look(
      bus.connect("app"),
      [&]() -> std::optional<KdeColours> {
        ++reads;
        return colours;
      },
      unknown);
  // Read as it is made: the first frame is already in KDE's colours.
  EXPECT_EQ(window_colour(), QColor(0x2A2E32));
  EXPECT_TRUE(shows(Appearance::Dark, QColor(0x2A2E32)));
  colours = BREEZE_LIGHT;
  auto kde = bus.connect("kde");
  QDBusMessage changed = QDBusMessage::createSignal(
      QStringLiteral("/KGlobalSettings"), QStringLiteral("org.kde.KGlobalSettings"), QStringLiteral("notifyChange"));
  changed << 0 << 0;
  ASSERT_TRUE(kde.send(changed));
  EXPECT_TRUE(shows(Appearance::Light, QColor(0xEFF0F1)));
  EXPECT_EQ(reads, 2);
}

}  // namespace
