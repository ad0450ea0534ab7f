// The tray icon on a D-Bus host: where the popover opens for the point a host
// gives, and the item itself against a watcher of the test's own on a private
// bus (registering when the watcher comes and again when it comes back, what
// the host reads, the clicks it passes on).
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QKeyEvent>
#include <QWindow>
#include <QtEndian>
#include <memory>

#include "fake_watcher.h"
#include "framework/harness.h"
#include "fake_portal.h"
#include "portal_helper_kit.h"
#include "private_bus.h"
#include "shell/popover.h"
#include "shell/status_item.h"
#include "shell/tray.h"
#include "framework/host.h"

namespace {

// Each case clicks on the first display, whose work area the case sets, or on the second, whose
// work area is fixed below. The expected points are written as sums: the popover sits 6 pixels off
// the panel or point vertically and 8 pixels in from a side edge. 456 is the height handed to
// place, so the bottom-panel case puts the top at 770 - 6 - 456 = 308.
TEST(PopoverAtAPoint, HangsFromThePanelsEdgeOnThePanelsSide) {
  // right sits beside screen from x 1280; the work area given for it below, 1920 by 1050, leaves a
  // 30-pixel panel at its bottom.
  const QRect screen(0, 0, 1280, 800), right(1280, 0, 1920, 1080);
  struct Case {
    const char* what;
    QRect work;        // of the first display; the second has a bottom panel
    QPoint clicked;
    std::optional<QPoint> at;  // the popover's top left; none: nowhere
  };
  const Case cases[] = {
      {"in a top panel: under the panel", {0, 30, 1280, 770}, {1200, 12}, QPoint(1280 - 308, 30 + 6)},
      {"in a bottom panel: above the panel", {0, 0, 1280, 770}, {600, 785}, QPoint(450, 770 - 6 - 456)},
      {"in a left panel: beside it", {48, 0, 1232, 800}, {20, 200}, QPoint(48 + 8, 206)},
      {"inside the work area: under the point", {0, 30, 1280, 770}, {600, 100}, QPoint(450, 106)},
      {"on the second display's bottom panel", {0, 30, 1280, 770}, {2000, 1070}, QPoint(1850, 1050 - 6 - 456)},
      {"off every display", {0, 30, 1280, 770}, {4000, 100}, std::nullopt},
  };
  for (const Case& c : cases) {
    // anchor_at gets the click and each display as a pair of bounds and work area; x 4000 lies
    // beyond both displays, which end at 1280 + 1920 = 3200.
    auto anchor = tray::anchor_at(c.clicked, {{screen, c.work}, {right, QRect(1280, 0, 1920, 1050)}});
    // ASSERT rather than EXPECT: with an anchor where none is expected, the comparison below would
    // read an empty c.at.
    ASSERT_EQ(anchor.has_value(), c.at.has_value()) << c.what;
    // In the off-display case both are empty and nothing is left to place.
    if (!anchor) continue;
    auto placed = popover::place(*anchor, 456);
    // place's coordinates are cast to int, which drops any fraction, before they are compared with
    // the whole-pixel expectation.
    EXPECT_EQ(QPoint(static_cast<int>(placed.x), static_cast<int>(placed.y)), *c.at) << c.what;
  }
}

// X11 and the D-Bus hosts give device pixels; Qt keeps a display's top left
// where the X server has it and divides only its size by the ratio.
TEST(DevicePixels, ScaleAboutTheTopLeftOfTheDisplayHoldingThem) {
  using tray::Display;
  // Each Display here is bounds in logical pixels, an empty work area and the device-pixel ratio;
  // the device size is the bounds' size times the ratio.
  const std::vector<Display> one{{{0, 0, 1280, 800}, {}, 1}};
  const std::vector<Display> fractional{{{0, 0, 1280, 800}, {}, 1.5}};  // 1920 x 1200 device pixels
  const std::vector<Display> twice{{{0, 0, 1280, 800}, {}, 2}};         // 2560 x 1600
  // Side by side, 1920 x 1200 device pixels each: Qt leaves a gap between
  // the scaled ones.
  const std::vector<Display> both_twice{{{0, 0, 960, 600}, {}, 2}, {{1920, 0, 960, 600}, {}, 2}};
  // Device (2500, 300) lies on the 2x display at logical x 1920 and maps to 1920 + (2500 - 1920) /
  // 2 = 2210 and 300 / 2 = 150.
  const std::vector<Display> right_twice{{{0, 0, 1920, 1200}, {}, 1}, {{1920, 0, 960, 600}, {}, 2}};
  // The 2x display covers device x 0 to 1920, so the 1x one starting there takes points unchanged:
  // (2500, 300) stays (2500, 300).
  const std::vector<Display> left_twice{{{0, 0, 960, 600}, {}, 2}, {{1920, 0, 1920, 1200}, {}, 1}};
  struct Case {
    const char* what;
    // A reference bound to the vectors above, which outlive the cases array.
    const std::vector<Display>& displays;
    QPoint device;
    std::optional<QPoint> logical;  // none: off every display
  };
  // At 2x, device (2560, 1600) is still on the display and maps to its far corner (1280, 800),
  // while x 2561 is off it; at 1.5x, (1800, 15) becomes (1200, 10).
  const Case cases[] = {
      {"1x: as given", one, {1200, 12}, QPoint(1200, 12)},
      {"1.5x", fractional, {1800, 15}, QPoint(1200, 10)},
      {"1.5x, the bottom right corner", fractional, {1920, 1200}, QPoint(1280, 800)},
      {"2x: right of the logical width", twice, {2000, 20}, QPoint(1000, 10)},
      {"2x, the bottom right corner", twice, {2560, 1600}, QPoint(1280, 800)},
      {"2x, past the right edge", twice, {2561, 20}, std::nullopt},
      {"2x, below the bottom edge", twice, {100, 1602}, std::nullopt},
      {"two at 2x: the left one", both_twice, {1000, 10}, QPoint(500, 5)},
      {"two at 2x: the right one", both_twice, {2500, 300}, QPoint(2210, 150)},
      {"two at 2x: off both", both_twice, {4000, 100}, std::nullopt},
      {"1x then 2x: on the 1x one", right_twice, {1000, 10}, QPoint(1000, 10)},
      {"1x then 2x: on the 2x one", right_twice, {2500, 300}, QPoint(2210, 150)},
      {"2x then 1x: on the 2x one", left_twice, {1000, 10}, QPoint(500, 5)},
      {"2x then 1x: on the 1x one", left_twice, {2500, 300}, QPoint(2500, 300)},
  };
  // logical_of gives an empty optional when no display holds the device point.
  for (const Case& c : cases) EXPECT_EQ(tray::logical_of(c.device, c.displays), c.logical) << c.what;
}

// Records each callback the item makes, in the order made, so tests check both what was passed and
// how often.
struct Seen {
  // An entry is nullopt when the host's call carried no point, as with Activate at (0, 0).
  std::vector<std::optional<QPoint>> activated, menus;
  int secondary = 0;
  // One entry for each hosted change told, true or false.
  std::vector<bool> hosted;
};

// The lambdas capture seen by reference, so it must outlive the item given these handlers. Their
// order is activate, secondary activate, context menu, hosted.
sni::Handlers record(Seen& seen) {
  return {[&](std::optional<QPoint> at) { seen.activated.push_back(at); }, [&] { ++seen.secondary; },
          [&](std::optional<QPoint> at) { seen.menus.push_back(at); }, [&](bool on) { seen.hosted.push_back(on); }};
}

class StatusItem : public ::testing::Test {
 protected:
  static constexpr int kReplyWithin = 60000;  // ms: a busy machine is slow, never silent
  // SetUp runs after the members are built, so the daemon has already started or failed; with no
  // address the ASSERT stops the test before its body runs.
  void SetUp() override {
    fw::harness::start_qt();
    ASSERT_TRUE(bus.up());
  }
  fw::harness::TestApp t;
  // The call goes out asynchronously while the wait runs Qt's events, so the item's connection in
  // this same process can take the call and answer it.
  QDBusMessage call(const QString& service, const QString& method, const QVariantList& args) {
    auto m = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method);
    m.setArguments(args);
    // Until the reply, the item may not have had the call yet.
    QDBusPendingCall pending = host.asyncCall(m, kReplyWithin);
    if (!testkit::until([&] { return pending.isFinished(); }, kReplyWithin))
      ADD_FAILURE() << "no reply to " << method.toStdString();
    return pending.reply();
  }
  // Reads one item property through the standard Properties.Get, whose reply wraps the value in a
  // variant.
  QVariant property(const QString& service, const QString& name) {
    auto m = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
    m.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), name});
    QDBusPendingReply<QDBusVariant> pending = host.asyncCall(m, kReplyWithin);
    if (!testkit::until([&] { return pending.isFinished(); }, kReplyWithin))
      ADD_FAILURE() << "no reply for " << name.toStdString();
    // An error reply gives an invalid QVariant rather than stopping the test.
    return pending.isError() ? QVariant() : pending.value().variant();
  }
  testkit::PrivateBus bus;
  // Declared after bus, so the daemon is up before this connects; members are destroyed in
  // reverse, so this goes before the bus disconnects it by name.
  QDBusConnection host = bus.connect("host");
  // A scheme feed with no bus address, for the tests that build a MenuBar but don't look at the
  // glyph's colour.
  desktop::SchemeFeed unknown_scheme{testkit::PORTAL_HELPER, std::nullopt};
};

TEST_F(StatusItem, RegistersWhenAWatcherAppearsAndAgainWhenItComesBack) {
  Seen seen;
  sni::Item item(bus.connect("app"), record(seen));
  EXPECT_FALSE(item.hosted());
  {
    testkit::FakeWatcher watcher;
    ASSERT_TRUE(watcher.serve(host));
    ASSERT_TRUE(testkit::until([&] { return item.hosted(); }));
    EXPECT_EQ(watcher.items(), QStringList{item.service()});
    watcher.stop();
    ASSERT_TRUE(testkit::until([&] { return !item.hosted(); }));
  }
  testkit::FakeWatcher again;
  // A fresh name, since connecting under "host" would give back the existing connection.
  ASSERT_TRUE(again.serve(bus.connect("host-again")));
  ASSERT_TRUE(testkit::until([&] { return item.hosted(); }));
  EXPECT_EQ(again.items(), QStringList{item.service()});
  // The item began with no watcher and told nothing then, so the first entry is the first
  // registration, followed by one entry per loss and one per return.
  EXPECT_EQ(seen.hosted, (std::vector<bool>{true, false, true}));
}

// With the watcher already serving, building the item is enough for it to register.
TEST_F(StatusItem, AWatcherAlreadyThereTakesTheItemAtOnce) {
  testkit::FakeWatcher watcher;
  ASSERT_TRUE(watcher.serve(host));
  Seen seen;
  sni::Item item(bus.connect("app"), record(seen));
  ASSERT_TRUE(testkit::until([&] { return item.hosted(); }));
  EXPECT_EQ(watcher.items(), QStringList{item.service()});
}

// A watcher alone shows nothing: the item counts as hosted only once a host
// registers with the watcher (its signal), and the first answer is told even
// when it is no.
TEST_F(StatusItem, AWatcherWithoutAHostHostsNothingUntilOneRegisters) {
  testkit::FakeWatcher watcher;
  watcher.without_host();
  ASSERT_TRUE(watcher.serve(host));
  Seen seen;
  sni::Item item(bus.connect("app"), record(seen));
  // The first report comes once the watcher has answered. It is false, as the last check shows,
  // yet the item is already registered.
  ASSERT_TRUE(testkit::until([&] { return !seen.hosted.empty(); }));
  EXPECT_EQ(watcher.items(), QStringList{item.service()});
  EXPECT_FALSE(item.hosted());
  // A third connection plays the panel and registers a host with the watcher; its reply is not
  // awaited, only the effect on the item.
  auto panel = QDBusMessage::createMethodCall(QString::fromUtf8(sni::WATCHER), "/StatusNotifierWatcher",
                                              QString::fromUtf8(sni::WATCHER), "RegisterStatusNotifierHost");
  panel << QStringLiteral("org.kde.StatusNotifierHost-1");
  QDBusPendingCall pending = bus.connect("panel").asyncCall(panel);
  ASSERT_TRUE(testkit::until([&] { return item.hosted(); }));
  // Exactly one false, then one true, with no report in between.
  EXPECT_EQ(seen.hosted, (std::vector<bool>{false, true}));
}

// At the start, a watcher without a host and no X11 tray (none here): the
// icon shows nowhere, so the window opens.
TEST_F(StatusItem, AStartWithAHostlessWatcherAndNoTrayOpensTheWindow) {
  testkit::FakeWatcher watcher;
  watcher.without_host();
  ASSERT_TRUE(watcher.serve(host));
  shell::Clicks clicks;
  int opened = 0;
  // The handlers are open-window, then quit; only opening is counted here.
  auto bar = tray::MenuBar::create(t.app, clicks.sender(), {[&] { ++opened; }, [] {}}, bus.connect("app"),
                                   unknown_scheme);
  // Right after create, the bar counts as shown, since the watcher has not answered yet.
  EXPECT_TRUE(bar->shown()) << "the watcher's answer is still to come";
  // Once the hostless answer comes, the window opens once and the bar no longer counts as shown.
  ASSERT_TRUE(testkit::until([&] { return opened == 1; }));
  EXPECT_FALSE(bar->shown());
}

TEST_F(StatusItem, TheHostReadsPurlowAndTheIconInNetworkByteOrder) {
  Seen seen;
  sni::Item item(bus.connect("app"), record(seen));
  QImage picture = tray::picture(2, QColor(0x1A, 0x1A, 0x1A));
  item.show(picture, "Purlow");
  EXPECT_EQ(property(item.service(), "Title").toString(), "Purlow");
  EXPECT_EQ(property(item.service(), "Id").toString(), "Purlow");
  EXPECT_EQ(property(item.service(), "Status").toString(), "Active");
  EXPECT_FALSE(property(item.service(), "ItemIsMenu").toBool());

  sni::Pixmaps pixmaps;
  // IconPixmap is read back through QDBusArgument into sni::Pixmaps; only one size is offered.
  qvariant_cast<QDBusArgument>(property(item.service(), "IconPixmap")) >> pixmaps;
  ASSERT_EQ(pixmaps.size(), 1);
  ASSERT_EQ(pixmaps[0].width, 36);
  ASSERT_EQ(pixmaps[0].height, 36);
  // Four bytes per pixel: 36 * 36 * 4 = 5184.
  ASSERT_EQ(pixmaps[0].argb.size(), 36 * 36 * 4);
  QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  for (QPoint p : {QPoint(10, 22), QPoint(30, 4), QPoint(0, 0)}) {
    // Rows are 36 pixels wide, so pixel (10, 22) starts at byte (22 * 36 + 10) * 4 = 3208.
    const auto* bytes = reinterpret_cast<const uchar*>(pixmaps[0].argb.constData()) + (p.y() * 36 + p.x()) * 4;
    QRgb want = argb.pixel(p);
    // Alpha comes first, then red, green and blue: the 32-bit ARGB value in big-endian order,
    // whatever the machine's own order.
    EXPECT_EQ(bytes[0], qAlpha(want)) << p.x() << "," << p.y();
    EXPECT_EQ(bytes[1], qRed(want));
    EXPECT_EQ(bytes[2], qGreen(want));
    EXPECT_EQ(bytes[3], qBlue(want));
  }
}

TEST_F(StatusItem, TheHostIsToldOfANewIconOnlyWhenThePictureChanges) {
  Seen seen;
  sni::Item item(bus.connect("app"), record(seen));
  int icons = 0, tips = 0;
  QObject::connect(&item, &sni::Item::NewIcon, [&] { ++icons; });
  QObject::connect(&item, &sni::Item::NewToolTip, [&] { ++tips; });
  QColor ink(0x1A, 0x1A, 0x1A);
  item.show(tray::picture(0, ink), "Purlow");
  // An identical call again: neither signal fires a second time.
  item.show(tray::picture(0, ink), "Purlow");
  // The counts are read straight after show with no events run, so both signals are emitted within
  // show itself.
  EXPECT_EQ(icons, 1);
  EXPECT_EQ(tips, 1);
  item.show(tray::picture(1, ink), "Purlow");
  EXPECT_EQ(icons, 2);
  // Another ink with the same number is another picture, so the icon is sent again; the title
  // never changes, so NewToolTip stays at 1.
  item.show(tray::picture(1, QColor(0xF2, 0xF2, 0xF2)), "Purlow");
  EXPECT_EQ(icons, 3);
  EXPECT_EQ(tips, 1);
}

TEST_F(StatusItem, ClicksReachTheAppWithTheirPoint) {
  Seen seen;
  sni::Item item(bus.connect("app"), record(seen));
  // Only the first reply's type is checked. call waits for each reply, so the handlers run in the
  // order of the calls.
  EXPECT_EQ(call(item.service(), "Activate", {700, 12}).type(), QDBusMessage::ReplyMessage);
  call(item.service(), "Activate", {0, 0});
  call(item.service(), "ContextMenu", {640, 20});
  // SecondaryActivate's point is not passed on; only the count grows.
  call(item.service(), "SecondaryActivate", {640, 20});
  EXPECT_EQ(seen.activated, (std::vector<std::optional<QPoint>>{QPoint(700, 12), std::nullopt}));
  EXPECT_EQ(seen.menus, (std::vector<std::optional<QPoint>>{QPoint(640, 20)}));
  EXPECT_EQ(seen.secondary, 1);
}

TEST_F(StatusItem, TheTrayIconOpensThePopoverAtTheHostsPointOrNowhereWithoutOne) {
  testkit::FakeWatcher watcher;
  ASSERT_TRUE(watcher.serve(host));
  shell::Clicks clicks;
  int opened = 0;
  auto bar = tray::MenuBar::create(t.app, clicks.sender(), {[&] { ++opened; }, [] {}}, bus.connect("app"),
                                   unknown_scheme);
  EXPECT_TRUE(bar->shown());
  ASSERT_TRUE(testkit::until([&] { return bar->item().hosted(); }));
  EXPECT_EQ(watcher.items(), QStringList{bar->item().service()});

  std::vector<tray::Display> displays;
  // The displays as Qt has them here, so the expected anchor comes from the same function with the
  // same input as the bar's.
  for (QScreen* s : QGuiApplication::screens()) displays.push_back({s->geometry(), s->availableGeometry()});
  // 20 pixels in from the right and 5 below the top of the first display.
  QPoint clicked(displays[0].bounds.right() - 20, displays[0].bounds.top() + 5);
  call(bar->item().service(), "Activate", {clicked.x(), clicked.y()});
  auto at = bar->anchor();
  ASSERT_TRUE(at);
  auto want = tray::anchor_at(clicked, displays);
  EXPECT_EQ(at->point, want->point);
  EXPECT_EQ(at->display, want->display);
  // No point, and not on X11 where the pointer would tell: nowhere (the
  // main window opens instead).
  call(bar->item().service(), "Activate", {0, 0});
  // No anchor is kept once Activate comes without a point.
  EXPECT_FALSE(bar->anchor());
  call(bar->item().service(), "SecondaryActivate", {0, 0});
  // The count is read only after all three Activate and SecondaryActivate calls; across them the
  // window opened exactly once.
  EXPECT_EQ(opened, 1);
}

// The host's ContextMenu opens the icon's menu at its point: "Open Purlow"
// opens the main window, "Quit Purlow" quits, Escape does neither.
TEST_F(StatusItem, TheIconsMenuOpensTheWindowOrQuits) {
  testkit::FakeWatcher watcher;
  ASSERT_TRUE(watcher.serve(host));
  shell::Clicks clicks;
  int opened = 0, quit = 0;
  auto bar = tray::MenuBar::create(t.app, clicks.sender(), {[&] { ++opened; }, [&] { ++quit; }}, bus.connect("app"),
                                   unknown_scheme);
  ASSERT_TRUE(testkit::until([&] { return bar->item().hosted(); }));
  std::vector<std::string> texts;
  // Text and key are joined by "|"; neither entry has a key.
  for (const fw::PopupItem& item : tray::menu_items()) texts.push_back(item.text + "|" + item.key);
  EXPECT_EQ(texts, (std::vector<std::string>{"Open Purlow|", "Quit Purlow|"}));
  struct Case {
    std::vector<int> keys;
    int opened, quit;
  };
  // Down lands on Open and a second Down on Quit; Return and Space choose, and Escape closes the
  // menu without a choice.
  for (const Case& c : std::vector<Case>{{{Qt::Key_Down, Qt::Key_Return}, 1, 0},
                                         {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Space}, 0, 1},
                                         {{Qt::Key_Escape}, 0, 0}}) {
    // Reset for each case, so the counts belong to that case alone.
    opened = quit = 0;
    size_t before = fw::windows(t.app).size();
    call(bar->item().service(), "ContextMenu", {640, 20});
    // The menu must arrive as exactly one new window, and be gone after the keys.
    ASSERT_EQ(fw::windows(t.app).size(), before + 1);
    QWindow* menu = fw::harness::shown_window();
    ASSERT_NE(menu, nullptr);
    for (int k : c.keys) {
      // Sent straight to the menu window and handled at once, not queued.
      QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
      QCoreApplication::sendEvent(menu, &press);
    }
    // Posted work runs here, so the chosen action and the menu's closing happen before the checks.
    t.loop.run_posted();
    EXPECT_EQ(fw::windows(t.app).size(), before) << c.keys.size() << " keys: the menu stayed open";
    EXPECT_EQ(opened, c.opened) << c.keys.size() << " keys";
    EXPECT_EQ(quit, c.quit) << c.keys.size() << " keys";
  }
}

// On a desktop that prefers dark (its panels dark too) the glyph is light,
// whatever the app's own palette, and it follows the preference as the user
// changes it.
TEST_F(StatusItem, TheGlyphFollowsTheDesktopsDarkPreference) {
  // The portal starts at scheme 1 and the glyph is light; set_scheme(2) turns it dark. So 1 is the
  // dark preference and 2 the light one.
  testkit::FakePortal portal(1);
  ASSERT_TRUE(portal.serve(host));
  // This feed gets the private bus's address, so its helper can reach the fake portal there.
  desktop::SchemeFeed scheme(testkit::PORTAL_HELPER, bus.address().toStdString());
  shell::Clicks clicks;
  auto bar = tray::MenuBar::create(t.app, clicks.sender(), {[] {}, [] {}}, bus.connect("app"), scheme);
  const QColor light(0xF2, 0xF2, 0xF2), dark(0x1A, 0x1A, 0x1A);
  EXPECT_TRUE(testkit::until([&] { return bar->image() == tray::picture(0, light); }));
  portal.set_scheme(2);
  EXPECT_TRUE(testkit::until([&] { return bar->image() == tray::picture(0, dark); }));
  // A badge set while dark survives the switch: afterwards the image is picture 3 in the light
  // ink.
  bar->badge(shell::Mark{3, false});
  portal.set_scheme(1);
  EXPECT_TRUE(testkit::until([&] { return bar->image() == tray::picture(3, light); }));
}

}  // namespace
